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
#include <thread>
#include <vector>

#include "data_folder_lock.h"
#include "etcd_store.h"
#include "file_store.h"
#include "job_handler.h"
#include "platform/version.h"
#include "server_log.h"
#include "sync_http_server.h"

namespace {

// The defaults in this text are typed by hand and nothing ties them to the values the code uses,
// so change both together: 1048576 is the 1u << 20 of maxDocument and 67108864 the 64u << 20 of
// cacheBytes in Options.
const char* kUsage =
    "usage: sync_server --port P --data DIR [--secret-file F] [--salt-file F] [--accept-unsigned]\n"
    "                   [--hold-seconds S] [--bind ADDR] [--base-path PATH] [--threads N]\n"
    "                   [--store-threads N] [--max-body BYTES] [--max-document BYTES] [--history]\n"
    "                   [--max-connections N] [--max-connections-per-address N]\n"
    "                   [--header-seconds S] [--body-seconds S] [--cache-bytes BYTES]\n"
    "                   [--tls-cert FILE --tls-key FILE] [--quiet] [--version]\n"
    "                   [--store file|etcd --etcd-endpoints URL,... [--etcd-prefix P] [--store-wait-seconds S]]\n"
    "\n"
    "  --port P             TCP port (0: any free port; the chosen one is printed)\n"
    "  --data DIR           folder of the stored documents (created if missing; locked by DIR/.lock);\n"
    "                       only for --store file\n"
    "  --store KIND         file (default: documents in --data) or etcd (documents in etcd, so that\n"
    "                       several servers serve one team)\n"
    "  --etcd-endpoints L   comma-separated etcd client addresses, e.g. http://127.0.0.1:2379\n"
    "  --etcd-prefix P      key prefix of the documents in etcd (default /lxsync/)\n"
    "  --store-wait-seconds S\n"
    "                       how long to wait at start-up for etcd to answer (default 60); requests\n"
    "                       are refused and /health says not ready meanwhile\n"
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
    "  --max-connections N  open connections at most (default 20000, or fewer when the descriptor\n"
    "                       limit is lower)\n"
    "  --max-connections-per-address N\n"
    "                       open connections from one client address at most (default 2000)\n"
    "  --header-seconds S   time for a request's header to arrive (default 10)\n"
    "  --body-seconds S     time for a request's body to arrive (default 30)\n"
    "  --cache-bytes BYTES  documents kept in memory (default 67108864)\n"
    "  --tls-cert FILE      PEM certificate chain: serve https (needs --tls-key)\n"
    "  --tls-key FILE       PEM private key of the certificate\n"
    "  --quiet              no log line per request\n"
    "  --version            print the version and exit\n";

// Status 2 marks a start refused over its arguments or a file or folder they name, while fail
// below ends with 1. Callers count on this not returning, so the code after a refuse never handles
// the bad value.
[[noreturn]] void refuse(const std::string& message) {
  std::cerr << "sync_server: " << message << "\n";
  std::exit(2);
}

// Drops line ends, blanks and tabs at the end only, so a secret saved as "abc" plus a newline
// reads as "abc". An empty file is a success with empty text, and out keeps its old value when
// reading fails.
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

// from_chars takes no leading blank or plus sign and reports overflow through ec. Comparing end
// with the end of the text refuses leftovers, so "12x" fails though 12 was read.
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
  // The range test is written as a negation because from_chars also reads "nan", for which both
  // comparisons are false.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= min && v <= max))
    refuse(option + " must be a number of seconds from " + std::to_string(min).substr(0, 4) + " to " +
           std::to_string(static_cast<long>(max)) + ", not \"" + lxsyncserver::printable(text) + "\"");
  return v;
}

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Each connection is a descriptor, plus a few for the store, the log and the listener.
constexpr std::size_t kSpareDescriptors = 64;

// Raises the soft descriptor limit up to the hard one as far as `connections` needs; without an
// explicit --max-connections, the default shrinks to what the limit allows instead of warning.
void fitDescriptorLimit(std::size_t& connections, bool explicitlySet) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = static_cast<rlim_t>(connections + kSpareDescriptors);
  if (rl.rlim_cur < want) {
    // A process without special rights may raise its soft limit only as far as the hard one, so
    // want is capped there unless the hard limit is infinite.
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
    // If the change is refused, the limit is read again, so that the tests below see the one in
    // force and not the one asked for.
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur >= want) return;
  // A limit of 4096 leaves 4032 connections. At 128 or less the result stays at 64, since the
  // plain subtraction would come close to zero or wrap around, both sides being unsigned.
  const std::size_t fits = rl.rlim_cur > 2 * kSpareDescriptors ? rl.rlim_cur - kSpareDescriptors : kSpareDescriptors;
  if (!explicitlySet) {
    connections = fits;
    return;
  }
  lxsyncserver::logWarning("sync_server: the descriptor limit " + std::to_string(rl.rlim_cur) + " is below the " +
                           std::to_string(want) + " that --max-connections " + std::to_string(connections) + " needs");
}

// What the command line gives, before the secret and the salt are read. The port is kept as text
// too, so that an empty string shows --port was missing while "0" is a real choice. endpoints is
// filled in by checkCombinations, and maxConnectionsSet tells fitDescriptorLimit whether the user
// chose the number.
struct Options {
  std::string port, dataDir, secretFile, saltFile, storeKind = "file", etcdEndpoints, etcdPrefix = "/lxsync/";
  bool acceptUnsigned = false, history = false, quiet = false, maxConnectionsSet = false;
  double holdSeconds = 25.0, storeWaitSeconds = 60.0;
  std::size_t maxDocument = 1u << 20, cacheBytes = 64u << 20;
  std::vector<std::string> endpoints;
  lxsyncserver::HttpServerConfig http;
  bool etcd() const { return storeKind == "etcd"; }
};

// Checks each option by itself, in order, and leaves missing or clashing options to
// checkCombinations. A repeated option keeps its last value, and --help or --version ends the
// program before later arguments are looked at.
Options parseArguments(int argc, char** argv) {
  Options o;
  lxsyncserver::HttpServerConfig& http = o.http;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i past the value so that the loop does not read it as an option, which is why a branch
    // calls this only once. Whatever comes next is taken, even if it begins with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) refuse(a + " needs a value\n" + kUsage);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--version") {
      std::cout << "sync_server " << LUXMERE_VERSION_STRING << "\n";
      std::exit(0);
    } else if (a == "--port") {
      o.port = value();
      http.port = static_cast<int>(parseWhole(a, o.port, 0, 65535));
    } else if (a == "--data") {
      o.dataDir = value();
    } else if (a == "--store") {
      o.storeKind = value();
      if (o.storeKind != "file" && o.storeKind != "etcd")
        refuse("--store must be file or etcd, not \"" + lxsyncserver::printable(o.storeKind) + "\"");
    } else if (a == "--etcd-endpoints") {
      o.etcdEndpoints = value();
    } else if (a == "--etcd-prefix") {
      o.etcdPrefix = value();
      if (o.etcdPrefix.empty()) refuse("--etcd-prefix must not be empty");
    } else if (a == "--store-wait-seconds") {
      o.storeWaitSeconds = parseSeconds(a, value(), 0, 86400);
    } else if (a == "--secret-file") {
      o.secretFile = value();
    } else if (a == "--salt-file") {
      o.saltFile = value();
    } else if (a == "--accept-unsigned") {
      o.acceptUnsigned = true;
    } else if (a == "--history") {
      o.history = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--hold-seconds") {
      o.holdSeconds = parseSeconds(a, value(), 0, 3600);
    } else if (a == "--header-seconds") {
      http.headerTimeout = millis(parseSeconds(a, value(), 0.05, 3600));
    } else if (a == "--body-seconds") {
      http.bodyTimeout = millis(parseSeconds(a, value(), 0.05, 3600));
    } else if (a == "--bind") {
      http.bind = value();
    } else if (a == "--base-path") {
      http.basePath = value();
      // The path is joined directly to "/server_job.php", so an ending slash would be doubled. An
      // empty path is allowed and gives /server_job.php, while "/" alone is refused.
      if (!http.basePath.empty() && (http.basePath[0] != '/' || http.basePath.back() == '/'))
        refuse("--base-path must start with / and not end with / (\"" + lxsyncserver::printable(http.basePath) + "\")");
    } else if (a == "--threads") {
      http.threads = parseWhole(a, value(), 1, 256);
    } else if (a == "--store-threads") {
      http.storeThreads = parseWhole(a, value(), 1, 1024);
    } else if (a == "--max-body") {
      http.maxBody = parseWhole(a, value(), 1, 1ull << 32);
    } else if (a == "--max-document") {
      o.maxDocument = parseWhole(a, value(), 1, 1ull << 32);
    } else if (a == "--max-connections") {
      http.maxConnections = parseWhole(a, value(), 1, 1000000);
      o.maxConnectionsSet = true;
    } else if (a == "--max-connections-per-address") {
      http.maxConnectionsPerAddress = parseWhole(a, value(), 1, 1000000);
    } else if (a == "--cache-bytes") {
      o.cacheBytes = parseWhole(a, value(), 0, 1ull << 40);
    } else if (a == "--tls-cert") {
      http.tlsCertFile = value();
    } else if (a == "--tls-key") {
      http.tlsKeyFile = value();
    } else {
      refuse("unknown argument " + lxsyncserver::printable(a) + "\n" + kUsage);
    }
  }
  return o;
}

// Options that only make sense together.
void checkCombinations(Options& o) {
  if (o.port.empty()) refuse(std::string("--port is required\n") + kUsage);
  if (!o.etcd() && o.dataDir.empty()) refuse(std::string("--data is required (or --store etcd)\n") + kUsage);
  if (o.etcd() && !o.dataDir.empty())
    refuse("--data is for --store file; with --store etcd the documents live in etcd");
  if (o.etcd() && o.history) refuse("--history is for --store file");
  if (o.etcd()) {
    std::string why;
    if (o.etcdEndpoints.empty()) refuse("--store etcd needs --etcd-endpoints");
    if (!lxsyncserver::EtcdStore::parseEndpoints(o.etcdEndpoints, o.endpoints, why)) refuse(why);
  } else if (!o.etcdEndpoints.empty()) {
    refuse("--etcd-endpoints needs --store etcd");
  }
  if (o.http.tlsCertFile.empty() != o.http.tlsKeyFile.empty()) refuse("--tls-cert and --tls-key go together");
}

// The secret and the salt from their files or the environment, and the job limits.
lxsyncserver::ServerConfig jobConfig(const Options& o) {
  lxsyncserver::ServerConfig config;
  config.acceptUnsigned = o.acceptUnsigned;
  config.hold = millis(o.holdSeconds);
  config.maxDocumentBytes = o.maxDocument;
  // A secret file wins over the environment, and one that cannot be read ends the start instead of
  // falling back to LXSYNC_SECRET.
  if (!o.secretFile.empty()) {
    if (!readTextFile(o.secretFile, config.secret)) refuse("cannot read the secret file " + o.secretFile);
  } else if (const char* env = std::getenv("LXSYNC_SECRET")) {
    config.secret = env;
  }
  // Also catches a secret file holding nothing but line ends. With --accept-unsigned the secret
  // may stay empty, and admitJob then turns signed jobs away.
  if (config.secret.empty() && !o.acceptUnsigned)
    refuse("no secret (use --secret-file or LXSYNC_SECRET, or --accept-unsigned for local use)");
  if (!o.saltFile.empty()) {
    if (!readTextFile(o.saltFile, config.salt)) refuse("cannot read the salt file " + o.saltFile);
  } else if (const char* env = std::getenv("LXSYNC_SALT")) {
    config.salt = env;
  } else {
    config.salt = "salt-default";
  }
  if (config.salt.size() != 12) lxsyncserver::logWarning("sync_server: the salt is not 12 characters long");
  const std::string& bind = o.http.bind;
  // Only a warning, and the start goes on. The test goes by the text of the address, so a host
  // name such as localhost is warned about too.
  if (o.acceptUnsigned && bind != "127.0.0.1" && bind != "::1" && bind.rfind("127.", 0) != 0)
    lxsyncserver::logWarning("sync_server: --accept-unsigned on " + bind +
                             ": anyone who reaches this address can change every document");
  return config;
}

[[noreturn]] void fail(const std::string& error) {
  std::cerr << "sync_server: " << error << "\n";
  std::exit(1);
}

// Builds the store chosen by --store. The lock on a data folder has to outlive the store, so the
// caller owns it; for etcd it stays untouched. An EtcdStore is only constructed here, and main
// starts it later on a thread of its own.
std::unique_ptr<lxsyncserver::SyncStore> makeStore(const Options& o, lxsyncserver::DataFolderLock& lock) {
  if (o.etcd()) {
    lxsyncserver::EtcdStore::Settings settings;
    settings.endpoints = o.endpoints;
    settings.prefix = o.etcdPrefix;
    settings.maxDocumentBytes = o.maxDocument;
    return std::make_unique<lxsyncserver::EtcdStore>(std::move(settings));
  }
  std::error_code ec;
  std::filesystem::create_directories(o.dataDir, ec);
  // The error code of create_directories is passed over because this test settles the matter: a
  // folder that was already there is as good as a new one.
  if (!std::filesystem::is_directory(o.dataDir)) refuse("cannot use the data folder " + o.dataDir);
  std::string error;
  // Taken before the FileStore exists, so a server that does not get the lock ends without opening
  // a store on the folder.
  if (!lock.acquire(o.dataDir, error)) fail(error);
  lxsyncserver::FileStore::Settings settings;
  settings.keepHistory = o.history;
  settings.cacheBytes = o.cacheBytes;
  return std::make_unique<lxsyncserver::FileStore>(o.dataDir, settings);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseArguments(argc, argv);
  checkCombinations(options);
  options.http.versionText = LUXMERE_VERSION_STRING;
  options.http.logRequests = !options.quiet;
  // Set before jobConfig and fitDescriptorLimit run, as both can already log warnings.
  engine::Log::setEcho(stderr);
  const lxsyncserver::ServerConfig config = jobConfig(options);

  // A write to a connection the client has closed would otherwise end the process by signal; with
  // the signal ignored, the write fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Has to run before the server is built from options.http, because it may lower maxConnections.
  fitDescriptorLimit(options.http.maxConnections, options.maxConnectionsSet);
  // The order of these declarations matters: the handler keeps a reference to the store, and the
  // server is given the handler. Destruction runs in reverse, so the lock goes last, after the
  // store.
  lxsyncserver::DataFolderLock lock;
  std::unique_ptr<lxsyncserver::SyncStore> store = makeStore(options, lock);
  lxsyncserver::JobHandler handler(*store, config);
  lxsyncserver::SyncHttpServer server(handler, options.http);
  std::string error;
  if (!server.open(error)) fail(error);
  const lxsyncserver::HttpServerConfig& http = options.http;
  // endl flushes, so a program reading through a pipe gets this line at once. The port comes from
  // the server because the option may be 0.
  std::cout << "sync_server listening on " << (http.tlsCertFile.empty() ? "http://" : "https://") << http.bind << ":"
            << server.port() << http.basePath << "/server_job.php" << std::endl;

  // etcd may come up after the server: it listens meanwhile, refusing jobs and saying so on /health.
  int exitCode = 0;
  std::thread storeStart;
  if (auto* etcd = dynamic_cast<lxsyncserver::EtcdStore*>(store.get())) {
    storeStart = std::thread([&, etcd] {
      std::string why;
      if (etcd->start(why, millis(options.storeWaitSeconds))) {
        lxsyncserver::logInfo("sync_server: etcd answers; ready");
        return;
      }
      // The wait ended because the server is stopping, which is no failure. This text must stay
      // the same as the one start puts in why, or a normal stop would end with status 1.
      if (why == "stopped while waiting for etcd") return;
      lxsyncserver::logError("sync_server: " + why);
      // Needs no atomic, as main reads it only after joining this thread.
      exitCode = 1;
      server.stop();
    });
  }
  server.run(true);
  // Comes before the join so that a start still waiting for etcd can give up; joining first could
  // take as long as the wait, 60 seconds by default.
  store->shutdown();
  // With a file store no thread was started. Otherwise it must end before main's locals go, as it
  // uses server, options and exitCode by reference.
  if (storeStart.joinable()) storeStart.join();
  lxsyncserver::logInfo("sync_server: stopped");
  return exitCode;
}
