#include "file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "server_log.h"

namespace lxsyncserver {

namespace {

// write may take just part of the text, or be interrupted before taking any; the loop goes on from
// where it stopped.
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

// The length lets a reader step over newlines inside the document: "abc" becomes "3", newline,
// "abc", newline.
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
  // Stops at the first entry that is cut short or malformed. In "3\nabc\n5\nab" the first entry,
  // if abc carries a version, moves `at` to 6; the second promises 5 bytes where 2 are left, so 6
  // is returned.
  std::size_t at = 0;
  int last = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    std::size_t len = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + nl, len);
    if (ec != std::errc() || end != text.data() + nl || nl == at) break;
    // The length is compared with what is left first, so the subtraction after it cannot wrap
    // below zero.
    if (len > text.size() - nl - 1 || text.size() - nl - 1 - len < 1 || text[nl + 1 + len] != '\n') break;
    std::optional<int> v = documentVersion(std::string_view(text).substr(nl + 1, len));
    if (!v) break;
    last = *v;
    at = nl + 1 + len + 1;
  }
  return {at, last};
}

std::filesystem::path temporaryPath(const std::filesystem::path& path, unsigned long uniquifier) {
  return path.parent_path() /
         ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(uniquifier));
}

// `text` in a new file at `path`, not synced.
bool writeNewFile(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool syncFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::uint64_t fnv1a(std::string_view a, std::string_view b) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::string_view part : {a, b})
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Appends without a sync; on failure cuts the file back. `sizeBefore` is the size it had.
bool appendUnsynced(const std::filesystem::path& path, const std::string& entry, off_t& sizeBefore) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  sizeBefore = st.st_size;
  ok = ok && writeAll(fd, entry);
  if (!ok && ::ftruncate(fd, st.st_size) != 0) ok = false;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

}  // namespace

std::string journalEntry(std::string_view name, std::string_view document) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(name, document)));
  std::string out = "J " + std::to_string(name.size()) + " " + std::to_string(document.size()) + " " + hash + "\n";
  out.append(name).append(document).append("\n");
  return out;
}

std::vector<std::pair<std::string, std::string>> parseJournal(std::string_view text, std::size_t* end) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    std::string_view header = text.substr(at, nl - at);
    unsigned long long nameLen = 0, docLen = 0, hash = 0;
    char tail = 0;
    if (header.size() > 60 ||
        std::sscanf(std::string(header).c_str(), "J %llu %llu %16llx%c", &nameLen, &docLen, &hash, &tail) != 3)
      break;
    const std::size_t body = nl + 1;
    if (nameLen > text.size() || docLen > text.size() || body + nameLen + docLen + 1 > text.size() ||
        text[body + nameLen + docLen] != '\n')
      break;
    std::string_view name = text.substr(body, nameLen), doc = text.substr(body + nameLen, docLen);
    if (fnv1a(name, doc) != hash) break;
    out.emplace_back(std::string(name), std::string(doc));
    at = body + nameLen + docLen + 1;
  }
  if (end) *end = at;
  return out;
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::open(const std::filesystem::path& path, std::uint64_t validBytes, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = "cannot open the journal " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0) allocated_ = static_cast<std::uint64_t>(st.st_size);
  bytes_ = validBytes;
  return true;
}

namespace {

bool writeAllAt(int fd, std::string_view text, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool Journal::commit(const std::string& entry) {
  Waiter me{&entry};
  std::unique_lock lock(mutex_);
  queue_.push_back(&me);
  while (!me.done) {
    if (syncing_) {
      done_.wait(lock);
      continue;
    }
    syncing_ = true;
    std::vector<Waiter*> batch;
    batch.swap(queue_);
    const std::uint64_t at = bytes_;
    lock.unlock();
    std::string all;
    for (Waiter* w : batch) all += *w->entry;
    bool ok = fd_ >= 0;
    if (ok && at + all.size() > allocated_) {
      constexpr std::uint64_t kStep = 1u << 20;
      const std::uint64_t want = (at + all.size() + kStep - 1) / kStep * kStep;
      ok = writeAllAt(fd_, std::string(want - allocated_, '\0'), allocated_) && ::fdatasync(fd_) == 0;
      if (ok) allocated_ = want;
    }
    ok = ok && writeAllAt(fd_, all, at) && ::fdatasync(fd_) == 0;
    // A failed append must not come back at the next start as if it had been stored.
    if (!ok && fd_ >= 0 && !writeAllAt(fd_, std::string(all.size(), '\0'), at))
      logError("sync_server: cannot blank a failed append in the journal");
    lock.lock();
    if (ok) bytes_ += all.size();
    ++syncs_;
    for (Waiter* w : batch) {
      w->done = true;
      w->ok = ok;
    }
    syncing_ = false;
    done_.notify_all();
  }
  return me.ok;
}

bool Journal::clear() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::fdatasync(fd_) != 0) return false;
  bytes_ = allocated_ = 0;
  return true;
}

std::uint64_t Journal::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint64_t Journal::syncs() {
  std::lock_guard lock(mutex_);
  return syncs_;
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier) {
  // The temporary file lies in the same folder, as rename works only within one file system.
  std::filesystem::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp." +
                                                    std::to_string(::getpid()) + "." + std::to_string(uniquifier));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Synced before the rename, or a crash could leave the final name on a file with missing
  // content.
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Without the folder's sync the rename itself may be lost in a crash after the answer.
  return syncFolder(path.parent_path());
}

// A file that does not exist sets `missing` and leaves `error` alone, so callers can tell a new
// document from a failed read.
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
  const std::uint64_t kept = replayJournal();
  if (settings_.keepHistory) repairHistories();
  std::string error;
  if (!journal_.open(dir_ / ".journal", kept, error)) logError("sync_server: " + error + "; every write will fail");
}

FileStore::~FileStore() {
  std::unique_lock lock(mutex_);
  if (!unsynced_.empty()) checkpoint(lock);
}

std::uint64_t FileStore::replayJournal() {
  const std::filesystem::path path = dir_ / ".journal";
  bool missing = false;
  std::string error;
  std::optional<std::string> text = readWholeFile(path, missing, error);
  if (!text) {
    if (!missing) logError("sync_server: cannot read the journal: " + error);
    return 0;
  }
  std::size_t end = 0;
  const std::vector<std::pair<std::string, std::string>> entries = parseJournal(*text, &end);
  bool ok = true;
  std::unordered_map<std::string, const std::string*> newest;
  for (const auto& [name, doc] : entries)
    if (name.find('/') == std::string::npos && name.find("..") == std::string::npos && documentVersion(doc))
      newest[name] = &doc;
  for (const auto& [name, doc] : newest) {
    std::string readError;
    std::optional<std::string> stored = readWholeFile(dir_ / name, missing, readError);
    std::optional<int> have = stored ? documentVersion(*stored) : std::nullopt;
    const int want = *documentVersion(*doc);
    if (have && *have >= want) continue;
    if (writeFileAtomically(dir_ / name, *doc, ++tempCounter_))
      logWarning("sync_server: put version " + std::to_string(want) + " of " + printable(name) +
                 " back from the journal");
    else
      ok = false;
  }
  if (settings_.keepHistory) {
    std::unordered_map<std::string, int> lastInHistory;
    for (const auto& [name, doc] : entries) {
      if (!newest.count(name)) continue;
      const std::filesystem::path history = dir_ / (name + ".history");
      auto known = lastInHistory.find(name);
      if (known == lastInHistory.end()) {
        std::string readError;
        std::optional<std::string> h = readWholeFile(history, missing, readError);
        auto [end, last] = h ? scanHistory(*h) : std::pair<std::size_t, int>{0, 0};
        if (h && end < h->size() && ::truncate(history.c_str(), static_cast<off_t>(end)) != 0) ok = false;
        known = lastInHistory.emplace(name, last).first;
      }
      const int v = *documentVersion(doc);
      if (v <= known->second) continue;
      if (appendHistory(history, historyEntry(doc)))
        known->second = v;
      else
        ok = false;
    }
  }
  // Everything the journal held is now synced where it belongs.
  if (ok && ::truncate(path.c_str(), 0) == 0 && syncFile(path)) return 0;
  logError("sync_server: the journal could not be replayed completely; it is kept");
  return end;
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
    // Cut before anything is appended: scanHistory stops at a torn entry and would not see entries
    // behind it.
    if (end < text->size()) {
      if (::truncate(e.path().c_str(), static_cast<off_t>(end)) == 0)
        logWarning("sync_server: cut a torn entry off the end of " + printable(n));
    }
    std::optional<std::string> doc = readWholeFile(dir_ / name, missing, error);
    std::optional<int> v = doc ? documentVersion(*doc) : std::nullopt;
    // set writes the document before its history entry, so a crash between the two leaves the
    // document one version ahead: with the history at 6 and the document at 7, version 7 is added
    // here.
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

// Forgets the old copy first so its bytes are not counted twice, then evicts from the back of lru_
// until the new text fits: with a limit of 100, 90 cached and 30 to add, texts go until 70 or less
// remain. A text above the whole limit is not cached and pushes nothing else out.
void FileStore::remember(const std::string& name, const Document& doc) {
  forget(name);
  if (doc.text.size() > settings_.cacheBytes) return;
  while (cachedBytes_ + doc.text.size() > settings_.cacheBytes && !lru_.empty()) forget(lru_.back());
  lru_.push_front(name);
  cache_.emplace(name, Cached{doc, lru_.begin()});
  cachedBytes_ += doc.text.size();
}

// `name` may refer to the list node being erased, as remember passes lru_.back(), so it must not
// be read after the erase.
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

FileStore::StoreResult FileStore::store(const std::string& name, const std::string& document, unsigned long uniquifier,
                                        std::string& message) {
  const std::filesystem::path path = dir_ / name, history = dir_ / (name + ".history");
  const std::filesystem::path tmp = temporaryPath(path, uniquifier);
  off_t historySize = -1;
  if (settings_.keepHistory && !appendUnsynced(history, historyEntry(document), historySize)) {
    message = "could not write the history entry";
    logError("sync_server: could not write the history of " + name + ": " + std::strerror(errno));
    return StoreResult::Failed;
  }
  auto takeBackHistory = [&] {
    if (historySize >= 0 && ::truncate(history.c_str(), historySize) != 0)
      logError("sync_server: could not take the unacknowledged entry off the history of " + name);
  };
  if (!writeNewFile(tmp, document)) {
    takeBackHistory();
    message = "could not store the document";
    logError("sync_server: could not store " + name + ": " + std::strerror(errno));
    return StoreResult::Failed;
  }
  if (!journal_.commit(journalEntry(name, document))) {
    ::unlink(tmp.c_str());
    takeBackHistory();
    message = "could not store the document";
    logError("sync_server: could not write the journal entry of " + name + ": " + std::strerror(errno));
    return StoreResult::Failed;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    message = "could not store the document (it may have been stored)";
    logError("sync_server: " + name + " is in the journal but could not be put in place (" + std::strerror(errno) +
             "); it will be at the next start");
    return StoreResult::MayHaveBeenStored;
  }
  return StoreResult::Stored;
}

void FileStore::checkpoint(std::unique_lock<std::mutex>& lock) {
  checkpointing_ = true;
  pendingDone_.wait(lock, [&] { return pending_.empty(); });
  std::vector<std::string> names;
  names.swap(unsynced_);
  lock.unlock();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  bool ok = true;
  for (const std::string& n : names)
    ok = syncFile(dir_ / n) && (!settings_.keepHistory || syncFile(dir_ / (n + ".history"))) && ok;
  ok = ok && syncFolder(dir_) && journal_.clear();
  lock.lock();
  if (!ok) {
    logError("sync_server: could not sync the documents written; the journal is kept");
    unsynced_.insert(unsynced_.end(), names.begin(), names.end());
  }
  checkpointing_ = false;
  pendingDone_.notify_all();
}

SyncStore::SetResult FileStore::set(const std::string& name, std::optional<int> assertVersion,
                                    const std::string& document) {
  std::unique_lock lock(mutex_);
  pendingDone_.wait(lock, [&] { return !checkpointing_ && pending_.count(name) == 0; });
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
  const StoreResult stored = store(name, document, uniquifier, r.message);
  lock.lock();
  pending_.erase(name);
  pendingDone_.notify_all();
  if (stored != StoreResult::Stored) {
    ++counters_.failedWrites;
    forget(name);
    r.outcome = SetOutcome::WriteFailed;
    return r;
  }
  ++counters_.writes;
  Document now{*newVersion, document, {}};
  remember(name, now);
  unsynced_.push_back(name);
  r.outcome = SetOutcome::Stored;
  r.version = now.version;
  std::vector<Watcher> woken = watches_.take(name, now.version);
  if (journal_.bytes() > settings_.journalBytes && !checkpointing_) checkpoint(lock);
  lock.unlock();
  wake(woken, now);
  return r;
}

// Check and registration happen under one hold of mutex_, so no set can store a version in between
// and leave the listener asleep. stopMutex_ is taken inside mutex_; code needing both must keep
// that order.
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
  // Asks for write permission on the folder, without writing anything.
  s.healthy = ::access(dir_.c_str(), W_OK) == 0;
  return s;
}

}  // namespace lxsyncserver
