#pragma once
// The sync server's job handling: which field carries the job, its signature, its parsing and its
// command. Independent of the HTTP library so it can be tested directly.
//
// Answers: "success:" + version field + scene text (get), "success" (set stored), "ver_err" (set on a
// version other than the stored one), "error: <reason>" for everything refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request_fields.h"
#include "sync_store.h"

namespace lxsyncserver {

struct ServerConfig {
  std::string salt;
  std::string secret;
  bool acceptUnsigned = false;
  std::chrono::milliseconds hold{25000};
  std::size_t maxDocumentBytes = 1u << 20;
};

// Letters, digits, "_" and "-", ending in ".txt", at most 100 characters in all.
bool isValidRelPath(std::string_view relPath);

// Lower-case hex SHA-256 of job + salt + secret.
std::string jobSignature(std::string_view job, std::string_view salt, std::string_view secret);

struct Job {
  std::string cmd;
  std::string relPath;
  std::optional<int> assertHeader;
  std::optional<int> cometHeader;
  std::optional<std::string> data;
};

struct JobParse {
  bool ok = false;
  Job job;
  std::string error;
};

// Parses a job text: a JSON array holding one command object.
JobParse parseJob(std::string_view text, std::size_t maxDocumentBytes);

struct Admission {
  bool ok = false;
  std::string job;
  std::string error;
};

// Takes the job from "hashJobs" (with a matching "hash") or, when allowed, "plainJobs".
// `standard` is the same request read by a standard form decoder ("+" a space, "%XX" bytes), when
// that reading differs: a signed job is taken in whichever reading its signature verifies.
Admission admitJob(const Fields& fields, const ServerConfig& config, const Fields* standard = nullptr);

class JobHandler {
 public:
  JobHandler(SyncStore& store, ServerConfig config) : store_(store), config_(std::move(config)) {}

  // What a request asked for and how it went, for the request log (never the job's data).
  struct Summary {
    std::string kind;  // get, listen, set, or "-" when refused before parsing
    std::string name;
    std::string result;
  };
  // Either an answer at once, or a listen held until the store calls `onChange` or the hold ends.
  struct Start {
    bool deferred = false;  // nothing done: the job may block and the caller said it must not
    std::optional<std::string> answer;
    std::uint64_t watchId = 0;
    std::string relPath;
    Summary summary;
  };
  // With `mayBlock` false, a job that could wait for the disk or etcd is not run but deferred.
  Start start(const Fields& fields, const SyncStore::Watcher& onChange, const Fields* standard = nullptr,
              bool mayBlock = true);
  // The answer to a held listen: after a change, or with the stored document when the hold ended.
  std::string answerListen(const SyncStore::Document& doc) const;
  std::string answerListenTimeout(const std::string& relPath);

  // The answer text for one request's fields. Blocks for a listen request.
  std::string handle(const Fields& fields, const Fields* standard = nullptr);
  const ServerConfig& config() const { return config_; }
  SyncStore& store() { return store_; }

 private:
  SyncStore& store_;
  ServerConfig config_;
};

}  // namespace lxsyncserver
