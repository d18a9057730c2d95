#pragma once
// Starts the sync_server binary for a test with --port 0 (the system picks a free port; the server
// names it in its start line, which is read here) and stops it again.
// The binary is found through LUXMERE_BUILD_DIR (set by CTest), else next to the test's build tree.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace synctest {

inline std::string serverBinary() {
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  std::filesystem::path base = dir ? dir : LUXMERE_TEST_BUILD_DIR;
  return (base / "apps/sync_server/sync_server").string();
}

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
      path_ = std::filesystem::temp_directory_path() /
              ("lxsync-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ServerProcess {
 public:
  struct Options {
    std::string secret = "test-secret-value";
    std::string salt = "salt-default";
    bool acceptUnsigned = false;
    double holdSeconds = 1.0;
    bool history = false;
    bool dataFolder = true;  // false: the store is elsewhere (etcd), no --data
    std::vector<std::string> extra;
    bool waitReady = true;  // start() returns once /health says ready (plain http only)
  };

  explicit ServerProcess(Options options) : options_(std::move(options)) {
    dataDir_ = dir_.path() / "data";
    writeFile(dir_.path() / "secret", options_.secret);
    writeFile(dir_.path() / "salt", options_.salt);
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server and waits for its start line (and, unless told otherwise, until it is ready).
  // A restart asks for the port the server had, as a restarted server would, so that its clients
  // find it again.
  bool start() {
    if (pid_ > 0) return true;
    for (int attempt = 0; attempt < 30; ++attempt) {
      if (!started_) port_ = 0;
      std::size_t logBefore = stderrText().size();
      if (startOnce()) {
        started_ = true;
        return true;
      }
      if (stderrText().find("cannot listen", logBefore) == std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  bool startOnce() {
    std::vector<std::string> args = {serverBinary(), "--port", std::to_string(port_), "--hold-seconds",
                                     std::to_string(options_.holdSeconds)};
    if (options_.dataFolder) {
      args.push_back("--data");
      args.push_back(dataDir_.string());
    }
    if (!options_.secret.empty()) {
      args.push_back("--secret-file");
      args.push_back((dir_.path() / "secret").string());
    }
    args.push_back("--salt-file");
    args.push_back((dir_.path() / "salt").string());
    if (options_.acceptUnsigned) args.push_back("--accept-unsigned");
    if (options_.history) args.push_back("--history");
    for (const auto& e : options_.extra) args.push_back(e);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string errPath = (dir_.path() / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return false;
    }
    pid_ = pid;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(out[0]);
    const std::string marker = "://127.0.0.1:";
    std::size_t at = line.find(marker);
    if (at == std::string::npos || line.find("listening on ") == std::string::npos) {
      stop();
      return false;
    }
    scheme_ = line.find("listening on https://") != std::string::npos ? "https" : "http";
    port_ = std::atoi(line.c_str() + at + marker.size());
    if (port_ <= 0) return false;
    if (!options_.waitReady || scheme_ == "https") return true;
    while (std::chrono::steady_clock::now() < deadline) {
      if (health().find("\"ready\":true") != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 public:
  // GET /health on a fresh connection: the answer's body, or "" when there was none.
  std::string health() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    std::string got;
    const std::string req = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      char buf[4096];
      while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    std::size_t body = got.find("\r\n\r\n");
    return body == std::string::npos ? "" : got.substr(body + 4);
  }
  // Waits up to `seconds` for the process to end by itself: its exit code, or -1 (still running,
  // or ended by a signal).
  int waitForExit(double seconds) {
    if (pid_ <= 0) return exitStatus_ >= 0 && WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // SIGTERM and wait; SIGKILL if it does not end within 10 s.
  void stop() { terminate(SIGTERM); }
  // Ends the server without letting it finish anything.
  void crash() { terminate(SIGKILL); }

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string baseUrl() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/lxSync"; }
  pid_t pid() const { return pid_; }
  // Sends `sig` and waits for the process to end; the time it took, or -1 s when it had to be killed.
  std::chrono::duration<double> signalAndWait(int sig) {
    auto begin = std::chrono::steady_clock::now();
    bool killed = terminate(sig);
    return killed ? std::chrono::duration<double>(-1) : std::chrono::steady_clock::now() - begin;
  }
  std::string endpoint() const { return baseUrl() + "/server_job.php"; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::string stderrText() const { return readFile(dir_.path() / "stderr.txt"); }
  // The stored document of `context`, or "" when it was never written.
  std::string document(const std::string& context) const { return readFile(dataDir_ / (context + ".txt")); }
  const Options& options() const { return options_; }

 private:
  // True when the process had to be killed after 10 s.
  bool terminate(int sig) {
    bool killed = false;
    if (pid_ <= 0) return false;
    ::kill(pid_, sig);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return killed;
  }

  Options options_;
  TempDir dir_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool started_ = false;
  int exitStatus_ = -1;
  std::string scheme_ = "http";
};

}  // namespace synctest
