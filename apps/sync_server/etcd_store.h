#pragma once
// Documents kept in etcd (v3, through its JSON gateway over HTTP, with libcurl), so that several
// sync servers serve one team. A document is one key, <prefix><name>, whose value is the document
// text. A write is one transaction that compares the key's modification revision with the one the
// version check read (or, for a create, that the key does not exist), so two servers never store
// the same version twice. Held listens are answered from one watch on the whole prefix; after the
// watch reconnects (an etcd member went away), every held listen is checked against a fresh read.
//
// Endpoints are tried in turn; a read moves on to the next endpoint on any failure, a write only
// when the connection could not be made (otherwise it may have been applied: the write then fails
// and the client refreshes).

#include <atomic>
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
  };

  explicit EtcdStore(Settings settings);
  ~EtcdStore() override;
  EtcdStore(const EtcdStore&) = delete;
  EtcdStore& operator=(const EtcdStore&) = delete;

  // Checks that some endpoint answers and starts the watch. False with `error` set.
  bool start(std::string& error);

  Document get(const std::string& name) override;
  SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document) override;
  std::uint64_t watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) override;
  void shutdown() override;
  Stats stats() override;
  const char* kind() const override { return "etcd"; }

  // Endpoints given as "URL,URL,...": each must start with http:// or https://.
  static bool parseEndpoints(const std::string& text, std::vector<std::string>& out, std::string& error);

 private:
  struct Stored {
    Document doc;
    std::string modRevision;  // empty when the key does not exist
  };
  enum class CallFailure { None, NotConnected, Unknown };
  // POSTs `body` to `path` on the endpoints in turn; the answer, or "" with `failure` set.
  std::string call(const std::string& path, const std::string& body, bool retryAfterSending, CallFailure& failure,
                   std::string& error);
  Stored read(const std::string& name);
  void watchLoop();
  void onWatchLine(const std::string& line, bool& created, bool& canceled);
  void catchUp();

  Settings settings_;
  std::atomic<std::size_t> preferred_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> reachable_{true};
  std::atomic<bool> watching_{false};
  std::atomic<std::size_t> writes_{0}, failedReads_{0}, failedWrites_{0};
  std::atomic<long long> lastRevision_{0};
  std::thread watcher_;
};

}  // namespace lxsyncserver
