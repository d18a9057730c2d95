#include "file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "server_log.h"

namespace lxsyncserver {

namespace {

bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool syncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string historyEntry(const std::string& document) {
  return std::to_string(document.size()) + "\n" + document + "\n";
}

// Appends `entry` to the history file and syncs it; on failure cuts the file back to where it was.
bool appendHistory(const std::filesystem::path& path, const std::string& entry) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  bool ok = writeAll(fd, entry) && ::fdatasync(fd) == 0;
  if (!ok && ::ftruncate(fd, st.st_size) == 0) ::fdatasync(fd);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

// Offset just past the last complete entry, and the last entry's version (0 when none).
std::pair<std::size_t, int> scanHistory(const std::string& text) {
  std::size_t at = 0;
  int last = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    std::size_t len = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + nl, len);
    if (ec != std::errc() || end != text.data() + nl || nl == at) break;
    if (len > text.size() - nl - 1 || text.size() - nl - 1 - len < 1 || text[nl + 1 + len] != '\n') break;
    std::optional<int> v = documentVersion(std::string_view(text).substr(nl + 1, len));
    if (!v) break;
    last = *v;
    at = nl + 1 + len + 1;
  }
  return {at, last};
}

}  // namespace

bool FolderSync::sync() {
  std::unique_lock lock(mutex_);
  const std::uint64_t mine = ++requested_;
  while (completed_ < mine) {
    if (running_) {
      done_.wait(lock);
      continue;
    }
    running_ = true;
    const std::uint64_t from = completed_ + 1, upTo = requested_;
    lock.unlock();
    const bool ok = syncFolder(dir_);
    lock.lock();
    ++syncs_;
    running_ = false;
    completed_ = upTo;
    if (!ok) {
      failed_.emplace_back(from, upTo);
      if (failed_.size() > 64) failed_.pop_front();
    }
    done_.notify_all();
  }
  for (const auto& [a, b] : failed_)
    if (mine >= a && mine <= b) return false;
  return true;
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier,
                         FolderSync* folderSync) {
  std::filesystem::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp." +
                                                    std::to_string(::getpid()) + "." + std::to_string(uniquifier));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Without the folder's sync the rename itself may be lost in a crash after the answer.
  return folderSync ? folderSync->sync() : syncFolder(path.parent_path());
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, bool& missing, std::string& error) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
    } else {
      error = std::strerror(errno);
    }
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

FileStore::FileStore(std::filesystem::path dataDir, Settings settings) : dir_(std::move(dataDir)), settings_(settings) {
  sweepTemporaryFiles();
  if (settings_.keepHistory) repairHistories();
}

void FileStore::sweepTemporaryFiles() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 1 && n[0] == '.' && n.find(".txt.tmp.") != std::string::npos) {
      std::error_code rm;
      if (std::filesystem::remove(e.path(), rm)) logInfo("sync_server: removed the unfinished write " + printable(n));
    }
  }
}

void FileStore::repairHistories() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
    const std::string n = e.path().filename().string();
    constexpr std::string_view kExt = ".txt.history";
    if (n.size() <= kExt.size() || n.compare(n.size() - kExt.size(), kExt.size(), kExt) != 0) continue;
    const std::string name = n.substr(0, n.size() - std::string_view(".history").size());
    bool missing = false;
    std::string error;
    std::optional<std::string> text = readWholeFile(e.path(), missing, error);
    if (!text) continue;
    auto [end, last] = scanHistory(*text);
    if (end < text->size()) {
      if (::truncate(e.path().c_str(), static_cast<off_t>(end)) == 0)
        logWarning("sync_server: cut a torn entry off the end of " + printable(n));
    }
    std::optional<std::string> doc = readWholeFile(dir_ / name, missing, error);
    std::optional<int> v = doc ? documentVersion(*doc) : std::nullopt;
    if (v && *v > last) {
      if (appendHistory(e.path(), historyEntry(*doc)))
        logWarning("sync_server: added the stored version " + std::to_string(*v) + " to " + printable(n));
    }
  }
}

SyncStore::Document FileStore::load(const std::string& name) {
  // The file may already hold the write in flight; it is not durable yet.
  if (auto it = pending_.find(name); it != pending_.end()) return it->second;
  if (auto it = cache_.find(name); it != cache_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.doc;
  }
  Document doc;
  const std::filesystem::path path = dir_ / name;
  bool missing = false;
  std::optional<std::string> text = readWholeFile(path, missing, doc.error);
  if (missing) return doc;
  if (!text) {
    ++counters_.failedReads;
    doc.error = "cannot read " + name + ": " + doc.error;
    logError("sync_server: " + doc.error);
    return doc;
  }
  if (std::optional<int> v = documentVersion(*text)) {
    doc.version = *v;
    doc.text = std::move(*text);
    remember(name, doc);
    return doc;
  }
  // Keep a damaged file aside instead of overwriting it with the next write.
  std::error_code ec;
  std::filesystem::rename(path, dir_ / (name + ".damaged"), ec);
  if (ec) {
    doc.error = name + " is damaged and cannot be moved aside: " + ec.message();
    logError("sync_server: " + doc.error);
    return doc;
  }
  logWarning("sync_server: " + name + " has no valid version field; moved aside, starting at version 0");
  return doc;
}

void FileStore::remember(const std::string& name, const Document& doc) {
  forget(name);
  if (doc.text.size() > settings_.cacheBytes) return;
  while (cachedBytes_ + doc.text.size() > settings_.cacheBytes && !lru_.empty()) forget(lru_.back());
  lru_.push_front(name);
  cache_.emplace(name, Cached{doc, lru_.begin()});
  cachedBytes_ += doc.text.size();
}

void FileStore::forget(const std::string& name) {
  auto it = cache_.find(name);
  if (it == cache_.end()) return;
  cachedBytes_ -= it->second.doc.text.size();
  lru_.erase(it->second.lru);
  cache_.erase(it);
}

SyncStore::Document FileStore::get(const std::string& name) {
  std::lock_guard lock(mutex_);
  return load(name);
}

bool FileStore::store(const std::string& name, const Document& previous, const std::string& document,
                      unsigned long uniquifier, std::string& message) {
  if (!writeFileAtomically(dir_ / name, document, uniquifier, &folderSync_)) {
    message = "could not store the document";
    logError("sync_server: could not store " + name + ": " + std::strerror(errno));
    return false;
  }
  if (settings_.keepHistory && !appendHistory(dir_ / (name + ".history"), historyEntry(document))) {
    // Unacknowledged writes must not stay: put the previous document back.
    bool restored = previous.version == 0 ? ::unlink((dir_ / name).c_str()) == 0 && folderSync_.sync()
                                          : writeFileAtomically(dir_ / name, previous.text, uniquifier, &folderSync_);
    message = "could not write the history entry";
    logError("sync_server: could not write the history of " + name +
             (restored ? "; the previous document is back" : "; the previous document could not be put back"));
    return false;
  }
  return true;
}

SyncStore::SetResult FileStore::set(const std::string& name, std::optional<int> assertVersion,
                                    const std::string& document) {
  std::unique_lock lock(mutex_);
  pendingDone_.wait(lock, [&] { return pending_.count(name) == 0; });
  Document doc = load(name);
  SetResult r;
  if (!doc.ok()) {
    r.outcome = SetOutcome::WriteFailed;
    r.message = doc.error;
    return r;
  }
  r.version = doc.version;
  if (doc.version != assertVersion.value_or(0)) {
    r.outcome = SetOutcome::VersionMismatch;
    return r;
  }
  if (doc.version == INT_MAX) {
    r.outcome = SetOutcome::Invalid;
    r.message = "version " + std::to_string(INT_MAX) + " is the last one; this document cannot be written again";
    return r;
  }
  std::optional<int> newVersion = documentVersion(document);
  if (!newVersion || *newVersion != doc.version + 1) {
    r.outcome = SetOutcome::Invalid;
    r.message = "data must start with the version field " + std::to_string(doc.version + 1);
    return r;
  }
  const unsigned long uniquifier = ++tempCounter_;
  pending_.emplace(name, doc);
  lock.unlock();
  const bool stored = store(name, doc, document, uniquifier, r.message);
  lock.lock();
  pending_.erase(name);
  pendingDone_.notify_all();
  if (!stored) {
    ++counters_.failedWrites;
    forget(name);
    r.outcome = SetOutcome::WriteFailed;
    return r;
  }
  ++counters_.writes;
  Document now{*newVersion, document, {}};
  remember(name, now);
  r.outcome = SetOutcome::Stored;
  r.version = now.version;
  std::vector<Watcher> woken = watches_.take(name, now.version);
  lock.unlock();
  wake(woken, now);
  return r;
}

std::uint64_t FileStore::watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) {
  std::lock_guard lock(mutex_);
  Document doc = load(name);
  bool stopping = false;
  {
    std::lock_guard stop(stopMutex_);
    stopping = stopping_;
  }
  if (stopping || !doc.ok() || doc.version != knownVersion) {
    now = std::move(doc);
    return 0;
  }
  return watches_.add(name, knownVersion, std::move(watcher));
}

SyncStore::Stats FileStore::stats() {
  std::lock_guard lock(mutex_);
  Stats s = counters_;
  s.cachedDocuments = cache_.size();
  s.cachedBytes = cachedBytes_;
  s.watchers = watches_.size();
  s.healthy = ::access(dir_.c_str(), W_OK) == 0;
  return s;
}

}  // namespace lxsyncserver
