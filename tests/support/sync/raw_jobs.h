#pragma once
// Protocol requests written by hand for tests: jobs, their signatures, whole GET requests, and one
// request and answer over a fresh loopback connection.

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/digest.h"
#include "raw_client.h"
#include "server_process.h"
#include "sync_store.h"

namespace synctest::jobs {

using lxsyncserver::versionField;

inline std::string escapeAll(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

inline std::string getJob(const std::string& rel, int comet = -1) {
  std::string job = R"([{"cmd":"get","relPath":")" + rel + "\"";
  if (comet >= 0) job += ", \"cometHeader\":" + versionField(comet);
  return job + "}]";
}

inline std::string setJob(const std::string& rel, int newVersion, const std::string& scene, int assertVersion = -1) {
  std::string job = R"([{"cmd":"set","relPath":")" + rel + "\"";
  if (assertVersion >= 0) job += ", \"assertHeader\":" + versionField(assertVersion);
  nlohmann::json data = versionField(newVersion) + scene;
  return job + ", \"data\":" + data.dump() + "}]";
}

inline std::string hashOf(const ServerProcess& s, const std::string& job) {
  return engine::sha256Hex(job + s.options().salt + s.options().secret);
}

// A whole signed GET request for `job`.
inline std::string signedGet(const ServerProcess& s, const std::string& job) {
  return "GET /lxSync/server_job.php?hashJobs=" + escapeAll(job) + "&hash=" + hashOf(s, job) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// One request on a fresh connection; the answer's body, or "" when there was none in `timeoutMs`.
inline std::string ask(const ServerProcess& s, const std::string& request, int timeoutMs = 5000,
                       int* status = nullptr) {
  int fd = synctest::connectLoopback(s.port());
  if (fd < 0) return "";
  synctest::sendAll(fd, request);
  std::string answer = synctest::readAnswer(fd, timeoutMs);
  ::close(fd);
  if (status) *status = synctest::statusOf(answer);
  return synctest::bodyOf(answer);
}

}  // namespace synctest::jobs
