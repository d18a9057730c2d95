#pragma once
// The sync server's embedded store: one file per context in the data folder, with a bounded
// in-memory cache. Thread-safe.
//
// A document is the 11-character version field followed by the scene text, stored exactly as a
// client sent it. Files are replaced atomically (temporary file, sync, rename, folder sync), so a
// crash leaves either the old or the new document. Writes to different documents run side by side
// and share folder syncs (FolderSync); writes to one document take turns. Until a write is durable
// it is neither answered nor shown to readers or listeners. Temporary files that a crash left behind are
// removed when the store opens; the caller holds the folder's lock (DataFolderLock) so no other
// server writes there meanwhile.
//
// History (optional, DIR/<name>.history): every stored document is appended as one entry,
//   <decimal byte length of the document> "\n" <document> "\n"
// and synced before the write is acknowledged. When the entry cannot be written the document is put
// back as it was and the write fails. On opening, a torn last entry is cut off, and a document whose
// version is newer than its history's last entry (a crash between the rename and the entry) is
// appended, so the history ends with the stored version.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sync_store.h"

namespace lxsyncserver {

// Folder syncs shared by the writers that arrive together: a writer whose rename came before a sync
// started is covered by that sync; the others wait for it and start the next one together.
class FolderSync {
 public:
  explicit FolderSync(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Call after the rename; true once a folder sync that started after it has succeeded.
  bool sync();
  std::uint64_t syncs() const { return syncs_; }

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t requested_ = 0, completed_ = 0, syncs_ = 0;
  bool running_ = false;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> failed_;  // request ranges whose sync failed
};

class FileStore final : public SyncStore {
 public:
  struct Settings {
    bool keepHistory = false;
    // Documents kept in memory, by their text's size; the least recently used go first.
    std::size_t cacheBytes = 64u << 20;
  };

  FileStore(std::filesystem::path dataDir, Settings settings);
  FileStore(std::filesystem::path dataDir, bool keepHistory) : FileStore(std::move(dataDir), Settings{keepHistory}) {}

  // A read failure other than "no such file" answers an error and caches nothing.
  Document get(const std::string& name) override;
  SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document) override;
  std::uint64_t watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) override;
  Stats stats() override;
  const char* kind() const override { return "file"; }
  bool readsMayBlock() const override { return false; }
  const std::filesystem::path& folder() const { return dir_; }

 private:
  struct Cached {
    Document doc;
    std::list<std::string>::iterator lru;
  };
  Document load(const std::string& name);  // with mutex_ held
  // The file work of a set, without mutex_: the document, then its history entry.
  bool store(const std::string& name, const Document& previous, const std::string& document, unsigned long uniquifier,
             std::string& message);
  void remember(const std::string& name, const Document& doc);
  void forget(const std::string& name);
  void repairHistories();
  void sweepTemporaryFiles();

  std::filesystem::path dir_;
  Settings settings_;
  std::mutex mutex_;
  std::unordered_map<std::string, Cached> cache_;
  std::list<std::string> lru_;  // most recently used first
  std::size_t cachedBytes_ = 0;
  unsigned long tempCounter_ = 0;
  Stats counters_;
  // Documents with a write in flight, with their last durable state (what readers get meanwhile).
  std::unordered_map<std::string, Document> pending_;
  std::condition_variable pendingDone_;
  FolderSync folderSync_{dir_};
};

// Writes `text` to `path` through a temporary file in the same folder, synced and renamed into
// place. Returns false (and leaves `path` as it was) when any step fails.
// With `folderSync`, the folder's sync is shared with other writers.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier,
                         FolderSync* folderSync = nullptr);

// Reads a whole file. nullopt with `missing` set when it does not exist; nullopt with `error` set for
// any other failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, bool& missing, std::string& error);

}  // namespace lxsyncserver
