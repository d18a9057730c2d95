#pragma once
// The sync server's embedded store: one file per context in the data folder, with a bounded
// in-memory cache. Thread-safe.
//
// A document is the 11-character version field followed by the scene text, stored exactly as a
// client sent it. Files are replaced whole (temporary file, rename), so a copy of one is always a
// complete version. Writes to one document take turns; writes to
// different documents run side by side. Until a write is durable it is neither answered nor shown
// to readers or listeners.
//
// Durability comes from the journal, DIR/.journal: every write appends one entry holding the
// document, and the writes that arrive together share one append and one data sync (Journal). Once
// its entry is synced a write is durable; the document (temporary file, rename) and its history
// entry are then written without syncs of their own. When the journal has grown past
// `journalBytes`, the files written since the last time are synced, with the folder, and the journal
// is emptied. Opening the store replays the journal: a document older than its last entry there (or
// damaged) is rewritten, and entries missing from a history are appended, so a crash loses no
// acknowledged write. Temporary files that a crash left behind are
// removed when the store opens; the caller holds the folder's lock (DataFolderLock) so no other
// server writes there meanwhile.
//
// History (optional, DIR/<name>.history): every stored document is appended as one entry,
//   <decimal byte length of the document> "\n" <document> "\n"
// before the write is acknowledged, durable with it through the journal. When the entry cannot be
// written the write fails and the document stays as it was. On opening, a torn last entry is cut off, and a document
// whose version is newer than its history's last entry (a crash between the rename and the entry) is appended, so the
// history ends with the stored version.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync_store.h"

namespace lxsyncserver {

// journal entry: "J " <name length> " " <document length> " " <16 hex digits of FNV-1a 64 of
// name + document> "\n" <name> <document> "\n"
std::string journalEntry(std::string_view name, std::string_view document);
// The complete entries at the start of `text`, in order; a torn or damaged tail (or the zeros of
// space set aside) ends the list. `end`, when given, is set to the offset past the last one.
std::vector<std::pair<std::string, std::string>> parseJournal(std::string_view text, std::size_t* end = nullptr);

// Appends to the journal file: the entries of writers that arrive together go in one write and one
// data sync, made by whichever of them comes first while no sync is running. Space is set aside
// (written as zeros, synced) a megabyte at a time, so that the sync of an append writes data only
// and no file size.
class Journal {
 public:
  ~Journal();
  // Entries go after the first `validBytes` bytes.
  bool open(const std::filesystem::path& path, std::uint64_t validBytes, std::string& error);
  // True once `entry` is appended and synced; false (and nothing of it kept) when that failed.
  bool commit(const std::string& entry);
  // Empties the journal; its entries must be durable elsewhere. Not while commits run.
  bool clear();
  std::uint64_t bytes();
  std::uint64_t syncs();

 private:
  struct Waiter {
    const std::string* entry;
    bool done = false;
    bool ok = false;
  };
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Waiter*> queue_;
  bool syncing_ = false;
  std::uint64_t bytes_ = 0, allocated_ = 0, syncs_ = 0;
};

class FileStore final : public SyncStore {
 public:
  struct Settings {
    bool keepHistory = false;
    // Documents kept in memory, by their text's size; the least recently used go first.
    std::size_t cacheBytes = 64u << 20;
    // Journal size after which the files are synced and the journal emptied.
    std::size_t journalBytes = 8u << 20;
  };

  FileStore(std::filesystem::path dataDir, Settings settings);
  FileStore(std::filesystem::path dataDir, bool keepHistory) : FileStore(std::move(dataDir), Settings{keepHistory}) {}
  ~FileStore() override;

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
  enum class StoreResult { Stored, Failed, MayHaveBeenStored };
  // The file work of a set, without mutex_: history entry and temporary file, the journal entry,
  // then the rename.
  StoreResult store(const std::string& name, const std::string& document, unsigned long uniquifier,
                    std::string& message);
  // The bytes of journal still to be kept (0 once everything in it is where it belongs).
  std::uint64_t replayJournal();
  // Syncs the files written since the journal was last emptied, then empties it. With mutex_ held
  // by `lock` and no write in flight; lets go of the lock while it syncs.
  void checkpoint(std::unique_lock<std::mutex>& lock);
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
  bool checkpointing_ = false;
  std::vector<std::string> unsynced_;  // files written since the journal was last emptied
  Journal journal_;
};

// Writes `text` to `path` through a temporary file in the same folder, synced and renamed into
// place. Returns false (and leaves `path` as it was) when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier);

// Reads a whole file. nullopt with `missing` set when it does not exist; nullopt with `error` set for
// any other failure.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, bool& missing, std::string& error);

}  // namespace lxsyncserver
