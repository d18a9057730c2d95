#pragma once
// Documents of the sync server: one file per context in the data folder, cached in memory, with
// long-poll waiting for a change. Thread-safe; every request thread of the server uses one store.
//
// A document is the 11-character version field followed by the scene text, stored exactly as a
// client sent it. Files are replaced atomically (temporary file, flush, rename), so a crash leaves
// either the old or the new document.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lxsyncserver {

// Decimal version padded on the right with spaces to 11 characters.
std::string versionField(int version);
// The version in the first 11 characters of a document; nothing when they are not a number >= 0.
std::optional<int> documentVersion(std::string_view document);

class SyncStore {
 public:
  struct Document {
    int version = 0;       // 0: never written
    std::string text;      // version field + scene text; empty when never written
  };
  enum class SetOutcome { Stored, VersionMismatch, Invalid, WriteFailed };
  struct SetResult {
    SetOutcome outcome = SetOutcome::Invalid;
    std::string message;
    int version = 0;
  };

  // `keepHistory`: also append every stored document to <name>.history (for checking runs).
  SyncStore(std::filesystem::path dataDir, bool keepHistory);

  // `name` must already be a validated plain file name.
  Document get(const std::string& name);
  // Stores `document` unless the stored version differs from `assertVersion` (absent: the context
  // must not exist yet). The document's own version field must be the stored version + 1.
  SetResult set(const std::string& name, std::optional<int> assertVersion, const std::string& document);
  // Waits until the stored version differs from `knownVersion`, the hold time passes or shutdown().
  Document waitForChange(const std::string& name, int knownVersion, std::chrono::milliseconds hold);
  // Releases every waiting request; later waits return at once.
  void shutdown();

 private:
  Document& load(const std::string& name);  // with mutex_ held

  std::filesystem::path dir_;
  bool keepHistory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Document> docs_;
  bool stopping_ = false;
  unsigned long tempCounter_ = 0;
};

// Writes `text` to `path` through a temporary file in the same folder, flushed and renamed into
// place. Returns false (and leaves `path` as it was) when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier);

}  // namespace lxsyncserver
