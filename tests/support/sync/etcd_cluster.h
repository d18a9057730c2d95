#pragma once
// A three-member etcd cluster on loopback ports for a test, each member with its own temporary
// data folder; members can be killed and started again. Needs Debian's etcd-server (/usr/bin/etcd).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "curl_cli.h"
#include "server_process.h"

namespace synctest {

// etcd needs its ports before it starts (each member is told the others' addresses): a loopback
// port that was free a moment ago, below the ephemeral range (where outgoing
// connections could take it while nothing listens on it) and not in `taken`.
inline int freeLoopbackPort(const std::vector<int>& taken) {
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = pick(rng);
    bool used = false;
    for (int t : taken) used = used || t == port;
    if (used) continue;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return port;
  }
  return 0;
}

inline std::string etcdBinary() {
  for (const char* p : {"/usr/bin/etcd", "/usr/local/bin/etcd"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

class EtcdCluster {
 public:
  static constexpr int kMembers = 3;

  EtcdCluster() {
    std::vector<int> taken;
    for (int i = 0; i < kMembers; ++i) {
      taken.push_back(members_[i].client = freeLoopbackPort(taken));
      taken.push_back(members_[i].peer = freeLoopbackPort(taken));
    }
  }
  ~EtcdCluster() {
    for (int i = 0; i < kMembers; ++i) kill(i);
  }
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  // Starts every member and waits until the cluster answers.
  bool start() {
    for (int i = 0; i < kMembers; ++i)
      if (!spawn(i)) return false;
    return healthy(30.0);
  }
  // Ends member `i` at once (SIGKILL).
  void kill(int i) {
    Member& m = members_[i];
    if (m.pid <= 0) return;
    ::kill(m.pid, SIGKILL);
    ::kill(m.pid, SIGCONT);
    int status = 0;
    ::waitpid(m.pid, &status, 0);
    m.pid = -1;
  }
  bool restart(int i) { return spawn(i); }
  // Stops member `i` without ending it (SIGSTOP): connections to it stay open and unanswered.
  void pause(int i) {
    if (members_[i].pid > 0) ::kill(members_[i].pid, SIGSTOP);
  }
  void resume(int i) {
    if (members_[i].pid > 0) ::kill(members_[i].pid, SIGCONT);
  }
  // The members' own logs, for a test that failed.
  std::string logs() const {
    std::string out;
    for (int i = 0; i < kMembers; ++i) {
      std::string log = readFile(dir_.path() / (name(i) + ".log"));
      out += name(i) + ":\n" + (log.size() > 3000 ? log.substr(log.size() - 3000) : log) + "\n";
    }
    return out;
  }

  // "http://127.0.0.1:A,http://127.0.0.1:B,http://127.0.0.1:C"
  std::string endpoints() const {
    std::string out;
    for (int i = 0; i < kMembers; ++i) out += (i ? "," : "") + clientUrl(i);
    return out;
  }
  std::string clientUrl(int i) const { return "http://127.0.0.1:" + std::to_string(members_[i].client); }

  // Every running member reports itself healthy within `seconds`.
  bool healthy(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (int i = 0; i < kMembers && all; ++i)
        if (members_[i].pid > 0)
          all = curl("--max-time 2 " + clientUrl(i) + "/health").body.find("\"true\"") != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  struct Member {
    int client = 0, peer = 0;
    pid_t pid = -1;
  };

  std::string name(int i) const { return "m" + std::to_string(i); }
  std::string peerUrl(int i) const { return "http://127.0.0.1:" + std::to_string(members_[i].peer); }

  bool spawn(int i) {
    Member& m = members_[i];
    if (m.pid > 0) return true;
    std::string cluster;
    for (int k = 0; k < kMembers; ++k) cluster += (k ? "," : "") + name(k) + "=" + peerUrl(k);
    std::vector<std::string> args = {etcdBinary(),
                                     "--name",
                                     name(i),
                                     "--data-dir",
                                     (dir_.path() / name(i)).string(),
                                     "--listen-client-urls",
                                     clientUrl(i),
                                     "--advertise-client-urls",
                                     clientUrl(i),
                                     "--listen-peer-urls",
                                     peerUrl(i),
                                     "--initial-advertise-peer-urls",
                                     peerUrl(i),
                                     "--initial-cluster",
                                     cluster,
                                     "--initial-cluster-token",
                                     "lxsync-test",
                                     "--initial-cluster-state",
                                     "new",
                                     "--heartbeat-interval",
                                     "50",
                                     "--election-timeout",
                                     "500",
                                     "--log-level",
                                     "error"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (dir_.path() / (name(i) + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    m.pid = pid;
    return true;
  }

  TempDir dir_;
  Member members_[kMembers];
};

}  // namespace synctest
