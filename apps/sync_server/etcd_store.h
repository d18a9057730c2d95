#pragma once
// Documents kept in etcd (v3, through its JSON gateway over HTTP, with libcurl), so that several
// sync servers serve one team. A document is one key, <prefix><name>, whose value is the document
// text. A write is one transaction that compares the key's modification revision with the one the
// version check read (or, for a create, that the key does not exist), so two servers never store
// the same version twice. Held listens are answered from one watch on the whole prefix; after the
// watch reconnects (an etcd member went away), every held listen is checked against a fresh read.
//
// Endpoints are tried in turn; a read moves on to the next endpoint on any failure, a write only
// when the connection could not be made or etcd refused it (otherwise it may have been applied:
// the write then fails and the client refreshes). While the watch stream is quiet, the member it
// streams from is asked for a linearizable read every `probeIntervalMs`; a member that does not
// answer within `probeTimeoutMs` (hung, or cut off from the others) loses the watch to the next one.
//
// Clients get short reasons; the log keeps the endpoints and etcd's own words.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync_store.h"

namespace lxsyncserver {

class EtcdStore final : public SyncStore {
 public:
  struct Settings {
    std::vector<std::string> endpoints;  // e.g. http://127.0.0.1:2379
    std::string prefix = "/lxsync/";
    long requestTimeoutMs = 3000;
    long probeIntervalMs = 400;
    long probeTimeoutMs = 800;
    // The largest document writes may carry; start() checks that etcd takes a write that large.
    std::size_t maxDocumentBytes = 0;
  };

  explicit EtcdStore(Settings settings);
  ~EtcdStore() override;
  EtcdStore(const EtcdStore&) = delete;
  EtcdStore& operator=(const EtcdStore&) = delete;

  // Waits until some endpoint answers (trying every endpoint until `wait` has passed, logging each
  // round), checks the document size against etcd's request limit and starts the watch. False with
  // `error` set, naming every endpoint tried; also false when shutdown() came first.
  bool start(std::string& error, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  Document get(const std::string& name) override;
  SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document) override;
  std::uint64_t watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) override;
  void shutdown() override;
  Stats stats() override;
  const char* kind() const override { return "etcd"; }
  bool ready() const override { return ready_; }

  // Endpoints given as "URL,URL,...": each must start with http:// or https://.
  static bool parseEndpoints(const std::string& text, std::vector<std::string>& out, std::string& error);

 private:
  struct Stored {
    Document doc;
    std::string modRevision;  // empty when the key does not exist
  };
  // Unknown: the request may have been applied. Refused: etcd answered that it was not.
  enum class CallFailure { None, NotConnected, Refused, Unknown };
  struct Answer {
    CallFailure failure = CallFailure::None;
    std::string body;
    std::string error;    // for the log: endpoint and reason
    std::string refusal;  // etcd's own message when it refused
  };
  // POSTs `body` to `path` on the endpoints in turn.
  Answer call(const std::string& path, const std::string& body, bool retryAfterSending);
  // One POST to endpoint `i`.
  Answer callOne(std::size_t i, const std::string& path, const std::string& body, long timeoutMs);
  bool checkDocumentSize(std::string& error);
  void probeLoop();
  Stored read(const std::string& name);
  void watchLoop();
  void onWatchLine(const std::string& line, bool& created, bool& canceled);
  void catchUp();

  Settings settings_;
  std::atomic<std::size_t> preferred_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> reachable_{true};
  std::atomic<bool> watching_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> abandonWatch_{false};
  std::atomic<bool> inStream_{false};
  std::atomic<std::size_t> watchEndpoint_{0};
  std::atomic<std::size_t> writes_{0}, failedReads_{0}, failedWrites_{0}, refusedWrites_{0}, watchReconnects_{0};
  std::atomic<std::int64_t> watchLastHeard_{0};
  std::atomic<long long> lastRevision_{0};
  Histogram roundTrips_;
  std::thread watcher_, prober_;
};

}  // namespace lxsyncserver
