#pragma once
// Where the sync server keeps its documents: the interface shared by the file store (the embedded
// default) and the etcd store (several servers for one team), and the list of held listens both
// use. Thread-safe; every thread of the server uses one store.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metrics.h"

namespace lxsyncserver {

// Decimal version padded on the right with spaces to 11 characters.
std::string versionField(int version);
// The version in the first 11 characters of a document; nothing when they are not a number >= 0.
std::optional<int> documentVersion(std::string_view document);

class SyncStore {
 public:
  struct Document {
    int version = 0;    // 0: never written
    std::string text;   // version field + scene text; empty when never written
    std::string error;  // not empty: the document could not be read; version and text mean nothing
    bool ok() const { return error.empty(); }
  };
  enum class SetOutcome { Stored, VersionMismatch, Invalid, WriteFailed };
  struct SetResult {
    SetOutcome outcome = SetOutcome::Invalid;
    std::string message;
    int version = 0;
  };
  struct Stats {
    std::size_t cachedDocuments = 0;
    std::size_t cachedBytes = 0;
    std::size_t watchers = 0;
    std::size_t writes = 0;
    std::size_t failedReads = 0;
    std::size_t failedWrites = 0;
    std::size_t refusedWrites = 0;    // the store said no (etcd: too large, ...); nothing was stored
    std::size_t watchReconnects = 0;  // etcd watch streams that ended or were given up
    bool healthy = true;
    std::optional<Histogram::Snapshot> roundTrips;  // requests to a remote store (etcd), when there is one
  };
  // Called once with the new document, on a thread of the store's choosing, without its locks.
  using Watcher = std::function<void(const Document&)>;

  virtual ~SyncStore() = default;

  // `name` must already be a validated plain file name. A read failure other than "no such
  // document" answers an error.
  virtual Document get(const std::string& name) = 0;
  // Stores `document` unless the stored version differs from `assertVersion` (absent: the context
  // must not exist yet). The document's own version field must be the stored version + 1.
  virtual SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document) = 0;
  // Registers `watcher` for the next stored version of `name` and returns its id, unless the stored
  // version already differs from `knownVersion` (or cannot be read): then returns 0 and sets `now`.
  virtual std::uint64_t watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) = 0;
  // True when the watcher was still registered (it will not be called); false when it has been or
  // is being called.
  bool unwatch(std::uint64_t id) { return watches_.remove(id); }

  // Blocking form for tools and tests: waits until the stored version differs from `knownVersion`,
  // the hold time passes or shutdown().
  Document waitForChange(const std::string& name, int knownVersion, std::chrono::milliseconds hold);
  // Releases every waiting request; later waits return at once.
  virtual void shutdown();
  virtual Stats stats() = 0;
  virtual const char* kind() const = 0;  // "file", "etcd"
  // False until the store can be used (etcd: until some member has answered at start-up).
  virtual bool ready() const { return true; }
  // False when get() and watch() answer from memory or local files quickly enough to run on a
  // connection thread; set() always may block.
  virtual bool readsMayBlock() const { return true; }

 protected:
  // Held listens by document name, each with the version its client knows.
  class WatchList {
   public:
    std::uint64_t add(const std::string& name, int knownVersion, Watcher fn);
    bool remove(std::uint64_t id);
    // Takes out the watchers of `name` that know a version older than `version` (a late
    // notification of an older version wakes nobody).
    std::vector<Watcher> take(const std::string& name, int version);
    // Names being watched, with the version each watcher knows.
    std::vector<std::pair<std::string, int>> watched();
    void clear();
    std::size_t size();

   private:
    struct Entry {
      std::string name;
      int known;
      Watcher fn;
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> byId_;
    std::multimap<std::string, std::uint64_t> byName_;
    std::uint64_t next_ = 1;
  };
  static void wake(std::vector<Watcher>& watchers, const Document& doc) {
    for (Watcher& w : watchers) w(doc);
  }

  WatchList watches_;
  std::mutex stopMutex_;
  bool stopping_ = false;
};

}  // namespace lxsyncserver
