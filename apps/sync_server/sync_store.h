#pragma once
// Documents of the sync server: one file per context in the data folder, with a bounded in-memory
// cache and change notification for held listens. Thread-safe; every thread of the server uses one
// store.
//
// A document is the 11-character version field followed by the scene text, stored exactly as a
// client sent it. Files are replaced atomically (temporary file, sync, rename, folder sync), so a
// crash leaves either the old or the new document. Temporary files that a crash left behind are
// removed when the store opens; the caller holds the folder's lock (DataFolderLock) so no other
// server writes there meanwhile.
//
// History (optional, DIR/<name>.history): every stored document is appended as one entry,
//   <decimal byte length of the document> "\n" <document> "\n"
// and synced before the write is acknowledged. When the entry cannot be written the document is put
// back as it was and the write fails. On opening, a torn last entry is cut off, and a document whose
// version is newer than its history's last entry (a crash between the rename and the entry) is
// appended, so the history ends with the stored version.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
  struct Settings {
    bool keepHistory = false;
    // Documents kept in memory, by their text's size; the least recently used go first.
    std::size_t cacheBytes = 64u << 20;
  };
  struct Stats {
    std::size_t cachedDocuments = 0;
    std::size_t cachedBytes = 0;
    std::size_t watchers = 0;
    std::size_t writes = 0;
    std::size_t failedReads = 0;
    std::size_t failedWrites = 0;
  };
  // Called once with the new document, on the thread that stored it, without the store's lock.
  using Watcher = std::function<void(const Document&)>;

  SyncStore(std::filesystem::path dataDir, Settings settings);
  SyncStore(std::filesystem::path dataDir, bool keepHistory) : SyncStore(std::move(dataDir), Settings{keepHistory}) {}

  // `name` must already be a validated plain file name. A read failure other than "no such file"
  // answers an error and caches nothing.
  Document get(const std::string& name);
  // Stores `document` unless the stored version differs from `assertVersion` (absent: the context
  // must not exist yet). The document's own version field must be the stored version + 1.
  SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document);

  // Registers `watcher` for the next stored version of `name` and returns its id, unless the stored
  // version already differs from `knownVersion` (or cannot be read): then returns 0 and sets `now`.
  std::uint64_t watch(const std::string& name, int knownVersion, Watcher watcher, Document& now);
  // True when the watcher was still registered (it will not be called); false when it has been or
  // is being called.
  bool unwatch(std::uint64_t id);

  // Blocking form for tools and tests: waits until the stored version differs from `knownVersion`,
  // the hold time passes or shutdown().
  Document waitForChange(const std::string& name, int knownVersion, std::chrono::milliseconds hold);
  // Releases every waiting request; later waits return at once.
  void shutdown();
  Stats stats();
  const std::filesystem::path& folder() const { return dir_; }

 private:
  struct Cached {
    Document doc;
    std::list<std::string>::iterator lru;
  };
  struct Watch {
    std::string name;
    Watcher fn;
  };
  Document load(const std::string& name);  // with mutex_ held
  void remember(const std::string& name, const Document& doc);
  void forget(const std::string& name);
  void repairHistories();
  void sweepTemporaryFiles();

  std::filesystem::path dir_;
  Settings settings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Cached> cache_;
  std::list<std::string> lru_;  // most recently used first
  std::size_t cachedBytes_ = 0;
  std::map<std::uint64_t, Watch> watches_;
  std::multimap<std::string, std::uint64_t> watchesByName_;
  std::uint64_t nextWatch_ = 1;
  bool stopping_ = false;
  unsigned long tempCounter_ = 0;
  Stats counters_;
};

// Writes `text` to `path` through a temporary file in the same folder, synced and renamed into
// place. Returns false (and leaves `path` as it was) when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier);

// Reads a whole file. nullopt with `missing` set when it does not exist; nullopt with `error` set for
// any other failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, bool& missing, std::string& error);

}  // namespace lxsyncserver
