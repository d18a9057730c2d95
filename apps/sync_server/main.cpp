// sync_server: reference HTTP server for the scene sync protocol.
//
// Serves <base-path>/server_job.php by GET and urlencoded POST, and GET /health. Prints one line
// "sync_server listening on http://ADDR:PORT<base-path>/server_job.php" once it accepts requests
// (with --port 0 the system picks a free port, shown in that line; https with --tls-cert).

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_folder_lock.h"
#include "etcd_store.h"
#include "file_store.h"
#include "job_handler.h"
#include "server_log.h"
#include "sync_http_server.h"

#ifndef LUXMERE_VERSION
#define LUXMERE_VERSION "0.2.0"
#endif

namespace {

const char* kUsage =
    "usage: sync_server --port P --data DIR [--secret-file F] [--salt-file F] [--accept-unsigned]\n"
    "                   [--hold-seconds S] [--bind ADDR] [--base-path PATH] [--threads N]\n"
    "                   [--store-threads N] [--max-body BYTES] [--max-document BYTES] [--history]\n"
    "                   [--max-connections N] [--max-connections-per-address N]\n"
    "                   [--header-seconds S] [--body-seconds S] [--cache-bytes BYTES]\n"
    "                   [--tls-cert FILE --tls-key FILE] [--quiet] [--version]\n"
    "                   [--store file|etcd --etcd-endpoints URL,... [--etcd-prefix P]]\n"
    "\n"
    "  --port P             TCP port (0: any free port; the chosen one is printed)\n"
    "  --data DIR           folder of the stored documents (created if missing; locked by DIR/.lock);\n"
    "                       only for --store file\n"
    "  --store KIND         file (default: documents in --data) or etcd (documents in etcd, so that\n"
    "                       several servers serve one team)\n"
    "  --etcd-endpoints L   comma-separated etcd client addresses, e.g. http://127.0.0.1:2379\n"
    "  --etcd-prefix P      key prefix of the documents in etcd (default /lxsync/)\n"
    "  --secret-file F      file holding the shared secret (else the environment variable\n"
    "                       LXSYNC_SECRET); signed jobs are checked against it\n"
    "  --salt-file F        file holding the 12-character salt (else LXSYNC_SALT, else the\n"
    "                       client's default \"salt-default\")\n"
    "  --accept-unsigned    also accept unsigned jobs (plainJobs); for local use only\n"
    "  --hold-seconds S     how long a listen request is held without a change (default 25)\n"
    "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
    "  --base-path PATH     path before /server_job.php (default /lxSync)\n"
    "  --threads N          threads serving all connections (default 2)\n"
    "  --store-threads N    threads for store calls, which may wait for the disk or etcd (default 8)\n"
    "  --max-body BYTES     largest request body (default 4194304)\n"
    "  --max-document BYTES largest stored document (default 1048576)\n"
    "  --history            append every stored document to DIR/<name>.history\n"
    "  --max-connections N  open connections at most (default 20000)\n"
    "  --max-connections-per-address N\n"
    "                       open connections from one client address at most (default 2000)\n"
    "  --header-seconds S   time for a request's header to arrive (default 10)\n"
    "  --body-seconds S     time for a request's body to arrive (default 30)\n"
    "  --cache-bytes BYTES  documents kept in memory (default 67108864)\n"
    "  --tls-cert FILE      PEM certificate chain: serve https (needs --tls-key)\n"
    "  --tls-key FILE       PEM private key of the certificate\n"
    "  --quiet              no log line per request\n"
    "  --version            print the version and exit\n";

[[noreturn]] void refuse(const std::string& message) {
  std::cerr << "sync_server: " << message << "\n";
  std::exit(2);
}

bool readTextFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return true;
}

unsigned long long parseWhole(const std::string& option, const std::string& text, unsigned long long min,
                              unsigned long long max) {
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    refuse(option + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
           lxsyncserver::printable(text) + "\"");
  return v;
}

double parseSeconds(const std::string& option, const std::string& text, double min, double max) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= min && v <= max))
    refuse(option + " must be a number of seconds from " + std::to_string(min).substr(0, 4) + " to " +
           std::to_string(static_cast<long>(max)) + ", not \"" + lxsyncserver::printable(text) + "\"");
  return v;
}

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Each connection is a descriptor; ask for what the connection limit needs, up to the hard limit.
void raiseDescriptorLimit(std::size_t connections) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = static_cast<rlim_t>(connections + 64);
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want)
    lxsyncserver::logWarning("sync_server: the descriptor limit " + std::to_string(rl.rlim_cur) + " is below the " +
                             std::to_string(want) + " that --max-connections " + std::to_string(connections) +
                             " needs");
}

}  // namespace

int main(int argc, char** argv) {
  std::string port, dataDir, secretFile, saltFile, storeKind = "file", etcdEndpoints, etcdPrefix = "/lxsync/";
  bool acceptUnsigned = false, history = false, quiet = false;
  double holdSeconds = 25.0;
  std::size_t maxDocument = 1u << 20, cacheBytes = 64u << 20;
  lxsyncserver::HttpServerConfig http;
  http.versionText = LUXMERE_VERSION;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) refuse(a + " needs a value\n" + kUsage);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "sync_server " << LUXMERE_VERSION << "\n";
      return 0;
    } else if (a == "--port") {
      port = value();
      http.port = static_cast<int>(parseWhole(a, port, 0, 65535));
    } else if (a == "--data") {
      dataDir = value();
    } else if (a == "--store") {
      storeKind = value();
      if (storeKind != "file" && storeKind != "etcd")
        refuse("--store must be file or etcd, not \"" + lxsyncserver::printable(storeKind) + "\"");
    } else if (a == "--etcd-endpoints") {
      etcdEndpoints = value();
    } else if (a == "--etcd-prefix") {
      etcdPrefix = value();
      if (etcdPrefix.empty()) refuse("--etcd-prefix must not be empty");
    } else if (a == "--secret-file") {
      secretFile = value();
    } else if (a == "--salt-file") {
      saltFile = value();
    } else if (a == "--accept-unsigned") {
      acceptUnsigned = true;
    } else if (a == "--history") {
      history = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--hold-seconds") {
      holdSeconds = parseSeconds(a, value(), 0, 3600);
    } else if (a == "--header-seconds") {
      http.headerTimeout = millis(parseSeconds(a, value(), 0.05, 3600));
    } else if (a == "--body-seconds") {
      http.bodyTimeout = millis(parseSeconds(a, value(), 0.05, 3600));
    } else if (a == "--bind") {
      http.bind = value();
    } else if (a == "--base-path") {
      http.basePath = value();
      if (!http.basePath.empty() && (http.basePath[0] != '/' || http.basePath.back() == '/'))
        refuse("--base-path must start with / and not end with / (\"" + lxsyncserver::printable(http.basePath) + "\")");
    } else if (a == "--threads") {
      http.threads = parseWhole(a, value(), 1, 256);
    } else if (a == "--store-threads") {
      http.storeThreads = parseWhole(a, value(), 1, 1024);
    } else if (a == "--max-body") {
      http.maxBody = parseWhole(a, value(), 1, 1ull << 32);
    } else if (a == "--max-document") {
      maxDocument = parseWhole(a, value(), 1, 1ull << 32);
    } else if (a == "--max-connections") {
      http.maxConnections = parseWhole(a, value(), 1, 1000000);
    } else if (a == "--max-connections-per-address") {
      http.maxConnectionsPerAddress = parseWhole(a, value(), 1, 1000000);
    } else if (a == "--cache-bytes") {
      cacheBytes = parseWhole(a, value(), 0, 1ull << 40);
    } else if (a == "--tls-cert") {
      http.tlsCertFile = value();
    } else if (a == "--tls-key") {
      http.tlsKeyFile = value();
    } else {
      refuse("unknown argument " + lxsyncserver::printable(a) + "\n" + kUsage);
    }
  }
  const bool etcd = storeKind == "etcd";
  if (port.empty()) refuse(std::string("--port is required\n") + kUsage);
  if (!etcd && dataDir.empty()) refuse(std::string("--data is required (or --store etcd)\n") + kUsage);
  if (etcd && !dataDir.empty()) refuse("--data is for --store file; with --store etcd the documents live in etcd");
  if (etcd && history) refuse("--history is for --store file");
  std::vector<std::string> endpoints;
  if (etcd) {
    std::string why;
    if (etcdEndpoints.empty()) refuse("--store etcd needs --etcd-endpoints");
    if (!lxsyncserver::EtcdStore::parseEndpoints(etcdEndpoints, endpoints, why)) refuse(why);
  } else if (!etcdEndpoints.empty()) {
    refuse("--etcd-endpoints needs --store etcd");
  }
  if (http.tlsCertFile.empty() != http.tlsKeyFile.empty()) refuse("--tls-cert and --tls-key go together");
  http.logRequests = !quiet;
  engine::Log::setEcho(stderr);

  lxsyncserver::ServerConfig config;
  config.acceptUnsigned = acceptUnsigned;
  config.hold = millis(holdSeconds);
  config.maxDocumentBytes = maxDocument;
  if (!secretFile.empty()) {
    if (!readTextFile(secretFile, config.secret)) refuse("cannot read the secret file " + secretFile);
  } else if (const char* env = std::getenv("LXSYNC_SECRET")) {
    config.secret = env;
  }
  if (config.secret.empty() && !acceptUnsigned)
    refuse("no secret (use --secret-file or LXSYNC_SECRET, or --accept-unsigned for local use)");
  if (!saltFile.empty()) {
    if (!readTextFile(saltFile, config.salt)) refuse("cannot read the salt file " + saltFile);
  } else if (const char* env = std::getenv("LXSYNC_SALT")) {
    config.salt = env;
  } else {
    config.salt = "salt-default";
  }
  if (config.salt.size() != 12) lxsyncserver::logWarning("sync_server: the salt is not 12 characters long");
  if (acceptUnsigned && http.bind != "127.0.0.1" && http.bind != "::1" && http.bind.rfind("127.", 0) != 0)
    lxsyncserver::logWarning("sync_server: --accept-unsigned on " + http.bind +
                             ": anyone who reaches this address can change every document");

  std::string error;
  lxsyncserver::DataFolderLock lock;
  if (!etcd) {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (!std::filesystem::is_directory(dataDir)) refuse("cannot use the data folder " + dataDir);
    if (!lock.acquire(dataDir, error)) {
      std::cerr << "sync_server: " << error << "\n";
      return 1;
    }
  }

  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit(http.maxConnections);

  std::unique_ptr<lxsyncserver::SyncStore> storage;
  if (etcd) {
    auto e = std::make_unique<lxsyncserver::EtcdStore>(lxsyncserver::EtcdStore::Settings{endpoints, etcdPrefix});
    if (!e->start(error)) {
      std::cerr << "sync_server: " << error << "\n";
      return 1;
    }
    storage = std::move(e);
  } else {
    lxsyncserver::FileStore::Settings storeSettings;
    storeSettings.keepHistory = history;
    storeSettings.cacheBytes = cacheBytes;
    storage = std::make_unique<lxsyncserver::FileStore>(dataDir, storeSettings);
  }
  lxsyncserver::SyncStore& store = *storage;
  lxsyncserver::JobHandler handler(store, config);
  lxsyncserver::SyncHttpServer server(handler, http);
  if (!server.open(error)) {
    std::cerr << "sync_server: " << error << "\n";
    return 1;
  }
  const bool tls = !http.tlsCertFile.empty();
  std::cout << "sync_server listening on " << (tls ? "https://" : "http://") << http.bind << ":" << server.port()
            << http.basePath << "/server_job.php" << std::endl;
  server.run(true);
  store.shutdown();
  lxsyncserver::logInfo("sync_server: stopped");
  return 0;
}
