#pragma once
// Client worlds for end-to-end runs: each world has an lxSync and tagged nodes, and talks to a
// real server through libcurl (recording what it sent, for checks afterwards).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/world.h"
#include "server_process.h"
#include "sync/lx_sync.h"

namespace synctest {

// libcurl underneath; keeps every request so a test can look at the answers.
class RecordingTransport : public engine::HttpTransport {
 public:
  void start(std::shared_ptr<engine::HttpRequest> request, const engine::HttpSettings& settings) override {
    sent.push_back(request);
    inner_.start(std::move(request), settings);
  }
  void poll() override { inner_.poll(); }
  void wait(int maxMs) override { inner_.wait(maxMs); }
  std::size_t activeCount() const override { return inner_.activeCount(); }
  std::vector<std::shared_ptr<engine::HttpRequest>> sent;

 private:
  engine::CurlTransport inner_;
};

struct SyncClientWorld {
  SyncClientWorld(const ServerProcess& server, const std::string& context, std::vector<std::string> names) {
    auto t = std::make_unique<RecordingTransport>();
    net = t.get();
    world.service<engine::HttpService>().setTransport(std::move(t));
    host = world.createNode("sync");
    sync = host->addComponent<lxSync>();
    sync->logEvents = true;
    sync->useLocalUrl = true;
    sync->localUrl = server.baseUrl();
    sync->serverUrl = server.baseUrl();
    sync->serverContextName = context;
    sync->serverSecret = server.options().secret;
    sync->serverSalt = server.options().salt;
    sync->security = lxSync::SecurityOption::hashed;
    for (const auto& n : names) {
      engine::Node* node = world.createNode(n);
      node->setTag("lxSynced");
      nodes.push_back(node);
    }
  }
  void step() { world.step(1.0f / 60.0f); }
  bool idle() const {
    return sync->initialServerCheckCompleted && !sync->waitingForWrite && !sync->lastVersionInvalid &&
           !sync->serverStuffChanged && sync->lastVersion > 0;
  }

  engine::World world;
  RecordingTransport* net = nullptr;
  engine::Node* host = nullptr;
  lxSync* sync = nullptr;
  std::vector<engine::Node*> nodes;
};

using Clients = std::vector<std::unique_ptr<SyncClientWorld>>;

// Steps every client world until `done` holds or `seconds` pass; true when it held.
inline bool runUntil(Clients& clients, const std::function<bool()>& done, double seconds = 20.0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& c : clients) c->step();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

inline void runFor(Clients& clients, double seconds) {
  runUntil(
      clients, [] { return false; }, seconds);
}

// Every client idle, showing the same scene as the stored document, at its version.
inline bool converged(Clients& clients, const ServerProcess& server, const std::string& context) {
  std::string doc = server.document(context);
  if (doc.size() < 11) return false;
  int version = lxSync::intParse(doc.substr(0, 11));
  std::string scene = doc.substr(11);
  for (auto& c : clients) {
    if (!c->idle() || c->sync->lastVersion != version) return false;
    const std::string local = c->sync->serializeData();
    if (local != scene || c->sync->lastSyncedJsonGuess != local) return false;
  }
  return true;
}

}  // namespace synctest
