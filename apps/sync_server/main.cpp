// sync_server: reference HTTP server for the scene sync protocol.
//
//   sync_server --port P --data DIR --secret-file F [--salt-file F] [--accept-unsigned]
//               [--hold-seconds S] [--bind ADDR] [--base-path /lxSync] [--threads N]
//               [--max-body BYTES] [--max-document BYTES] [--history]
//
// Serves <base-path>/server_job.php by GET and urlencoded POST. Prints one line
// "sync_server listening on http://ADDR:PORT<base-path>/server_job.php" once it accepts requests
// (with --port 0 the system picks a free port, shown in that line).

#include <signal.h>
#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "job_handler.h"
#include "request_fields.h"
#include "sync_store.h"

namespace {

const char* kUsage =
    "usage: sync_server --port P --data DIR [--secret-file F] [--salt-file F] [--accept-unsigned]\n"
    "                   [--hold-seconds S] [--bind ADDR] [--base-path PATH] [--threads N]\n"
    "                   [--max-body BYTES] [--max-document BYTES] [--history]\n"
    "\n"
    "  --port P             TCP port (0: any free port; the chosen one is printed)\n"
    "  --data DIR           folder of the stored documents (created if missing)\n"
    "  --secret-file F      file holding the shared secret (else the environment variable\n"
    "                       LXSYNC_SECRET); signed jobs are checked against it\n"
    "  --salt-file F        file holding the 12-character salt (else LXSYNC_SALT, else the\n"
    "                       client's default \"salt-default\")\n"
    "  --accept-unsigned    also accept unsigned jobs (plainJobs); for local use only\n"
    "  --hold-seconds S     how long a listen request is held without a change (default 25)\n"
    "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
    "  --base-path PATH     path before /server_job.php (default /lxSync)\n"
    "  --threads N          request threads; each held listener occupies one (default 128)\n"
    "  --max-body BYTES     largest request body (default 4194304)\n"
    "  --max-document BYTES largest stored document (default 1048576)\n"
    "  --history            append every stored document to DIR/<name>.history\n";

bool readTextFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return true;
}

bool parseSize(const char* s, std::size_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (!end || *end || end == s) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// Names from requests go to the log only in a printable, bounded form.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 120)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  std::string dataDir, secretFile, saltFile, bind = "127.0.0.1", basePath = "/lxSync";
  bool acceptUnsigned = false, history = false;
  double holdSeconds = 25.0;
  std::size_t threads = 128, maxBody = 4u << 20, maxDocument = 1u << 20;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "sync_server: " << name << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--port") {
      port = std::atoi(value("--port"));
    } else if (a == "--data") {
      dataDir = value("--data");
    } else if (a == "--secret-file") {
      secretFile = value("--secret-file");
    } else if (a == "--salt-file") {
      saltFile = value("--salt-file");
    } else if (a == "--accept-unsigned") {
      acceptUnsigned = true;
    } else if (a == "--history") {
      history = true;
    } else if (a == "--hold-seconds") {
      holdSeconds = std::atof(value("--hold-seconds"));
    } else if (a == "--bind") {
      bind = value("--bind");
    } else if (a == "--base-path") {
      basePath = value("--base-path");
    } else if (a == "--threads") {
      if (!parseSize(value("--threads"), threads) || threads == 0) {
        std::cerr << "sync_server: bad --threads\n";
        return 2;
      }
    } else if (a == "--max-body") {
      if (!parseSize(value("--max-body"), maxBody)) {
        std::cerr << "sync_server: bad --max-body\n";
        return 2;
      }
    } else if (a == "--max-document") {
      if (!parseSize(value("--max-document"), maxDocument)) {
        std::cerr << "sync_server: bad --max-document\n";
        return 2;
      }
    } else {
      std::cerr << "sync_server: unknown argument " << printable(a) << "\n" << kUsage;
      return 2;
    }
  }
  if (port < 0 || port > 65535 || dataDir.empty()) {
    std::cerr << "sync_server: --port and --data are required\n" << kUsage;
    return 2;
  }
  if (holdSeconds < 0 || holdSeconds > 3600) {
    std::cerr << "sync_server: --hold-seconds must be between 0 and 3600\n";
    return 2;
  }

  lxsyncserver::ServerConfig config;
  config.acceptUnsigned = acceptUnsigned;
  config.hold = std::chrono::milliseconds(static_cast<long long>(holdSeconds * 1000.0));
  config.maxDocumentBytes = maxDocument;
  if (!secretFile.empty()) {
    if (!readTextFile(secretFile, config.secret)) {
      std::cerr << "sync_server: cannot read the secret file\n";
      return 2;
    }
  } else if (const char* env = std::getenv("LXSYNC_SECRET")) {
    config.secret = env;
  }
  if (config.secret.empty() && !acceptUnsigned) {
    std::cerr << "sync_server: no secret (use --secret-file or LXSYNC_SECRET, or --accept-unsigned for local use)\n";
    return 2;
  }
  if (!saltFile.empty()) {
    if (!readTextFile(saltFile, config.salt)) {
      std::cerr << "sync_server: cannot read the salt file\n";
      return 2;
    }
  } else if (const char* env = std::getenv("LXSYNC_SALT")) {
    config.salt = env;
  } else {
    config.salt = "salt-default";
  }
  if (config.salt.size() != 12) std::cerr << "sync_server: warning: the salt is not 12 characters long\n";

  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (!std::filesystem::is_directory(dataDir)) {
    std::cerr << "sync_server: cannot use data folder " << printable(dataDir) << "\n";
    return 2;
  }

  // The signal thread below is the only one that sees SIGINT/SIGTERM.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  lxsyncserver::SyncStore store(dataDir, history);
  lxsyncserver::JobHandler handler(store, config);

  httplib::Server server;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_payload_max_length(maxBody);
  // Idle keep-alive connections hold a request thread, and stopping waits for them.
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  // Answers go out in several writes; without this, Nagle and delayed ACKs add ~40 ms to each.
  server.set_tcp_nodelay(true);
  // The library listens with a backlog of 5; a burst of clients reconnecting at once would see
  // dropped connection attempts (retried only after a second). Widened once bound, below.
  int listenSocket = -1;
  server.set_socket_options([&listenSocket](socket_t sock) {
    httplib::default_socket_options(sock);
    if (listenSocket < 0) listenSocket = sock;
  });
  const std::string endpoint = basePath + "/server_job.php";

  auto answer = [](httplib::Response& res, const std::string& text) {
    res.status = 200;
    res.set_content(text, "text/plain; charset=utf-8");
    if (text.rfind("error:", 0) == 0) std::cerr << "sync_server: refused: " << printable(text) << "\n";
  };

  server.Get(endpoint, [&](const httplib::Request& req, httplib::Response& res) {
    // The raw query, because the client's escaping differs from form encoding ("+" is a plus, %uXXXX).
    std::size_t q = req.target.find('?');
    std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
    answer(res, handler.handle(lxsyncserver::parseFields(query, &lxsyncserver::decodeEscaped)));
  });
  server.Post(endpoint, [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
      answer(res, "error: the body must be application/x-www-form-urlencoded");
      return;
    }
    std::size_t announced = 0;
    if (req.has_header("Content-Length") &&
        !parseSize(req.get_header_value("Content-Length").c_str(), announced)) announced = maxBody + 1;
    std::string body;
    bool tooLarge = announced > maxBody;
    bool read = !tooLarge && reader([&](const char* data, std::size_t n) {
      if (body.size() + n > maxBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (tooLarge || !read) {
      answer(res, tooLarge ? "error: request body too large" : "error: request body could not be read");
      res.status = tooLarge ? 413 : 400;
      return;
    }
    answer(res, handler.handle(lxsyncserver::parseFields(body, &lxsyncserver::decodeForm)));
  });

  int boundPort = port == 0 ? server.bind_to_any_port(bind) : (server.bind_to_port(bind, port) ? port : -1);
  if (boundPort <= 0) {
    std::cerr << "sync_server: cannot listen on " << printable(bind) << ":" << port << "\n";
    return 1;
  }
  if (listenSocket >= 0) ::listen(listenSocket, SOMAXCONN);

  std::atomic<bool> signalled{false};
  std::atomic<bool> listenEnded{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    store.shutdown();
    // A stop() that comes before the listen loop runs would be missed.
    for (int i = 0; i < 5000 && !server.is_running() && !listenEnded; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });

  std::cout << "sync_server listening on http://" << bind << ":" << boundPort << endpoint << std::endl;
  bool ok = server.listen_after_bind();
  listenEnded = true;
  // listen_after_bind returns once stop() ran (or when listening failed); wake the signal thread
  // in the latter case so it can be joined.
  store.shutdown();
  if (!signalled) pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  std::cerr << "sync_server: stopped\n";
  return ok ? 0 : 1;
}
