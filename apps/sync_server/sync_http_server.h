#pragma once
// The sync server's HTTP side, event-driven on Boost.Beast/Asio: a few threads serve every
// connection, a held listen or a slow client costs a socket and a little memory but no thread.
// Every connection has deadlines (TLS handshake and request header together, body, answer), and
// the number of connections is bounded in all and per client address.
//
// Routes: <basePath>/server_job.php (GET query or urlencoded POST body) and GET /health.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "job_handler.h"

namespace lxsyncserver {

struct HttpServerConfig {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string basePath = "/lxSync";
  std::size_t threads = 2;       // connections, timers, signals
  std::size_t storeThreads = 8;  // store calls, which may block (file sync, etcd)
  std::size_t maxBody = 4u << 20;
  std::size_t maxHeader = 8192;                    // request line and headers; longer jobs go by POST
  std::chrono::milliseconds headerTimeout{10000};  // from waiting for a request to its last header line
  std::chrono::milliseconds bodyTimeout{30000};
  std::chrono::milliseconds writeTimeout{30000};
  std::size_t maxConnections = 20000;
  std::size_t maxConnectionsPerAddress = 2000;
  std::string tlsCertFile;  // both set: serve https
  std::string tlsKeyFile;
  std::string versionText;  // shown by /health
  bool logRequests = true;
};

class SyncHttpServer {
 public:
  SyncHttpServer(JobHandler& handler, HttpServerConfig config);
  ~SyncHttpServer();
  SyncHttpServer(const SyncHttpServer&) = delete;
  SyncHttpServer& operator=(const SyncHttpServer&) = delete;

  // Binds exclusively (never shared with another process). False with `error` set.
  bool open(std::string& error);
  int port() const;
  // Serves until stop() or, with `stopOnSignals`, SIGINT/SIGTERM; then closes every connection.
  void run(bool stopOnSignals);
  // From any thread.
  void stop();
  std::size_t connectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lxsyncserver
