#pragma once
// The curl command-line client, run for tests that want a standard client on the wire.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace synctest {

struct CurlResult {
  std::string body;
  int status = 0;
};

// Runs the curl command-line client; `args` are put together by the test only.
inline CurlResult curl(const std::string& args) {
  std::string cmd = "curl -s -S --max-time 20 -w '\\n%{http_code}' " + args + " 2>&1";
  CurlResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.body.append(buf, n);
  ::pclose(p);
  std::size_t nl = r.body.rfind('\n');
  if (nl != std::string::npos) {
    r.status = std::atoi(r.body.c_str() + nl + 1);
    r.body.resize(nl);
  }
  return r;
}

}  // namespace synctest
