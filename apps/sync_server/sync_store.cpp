/*
 * Holds what the stores have in common: the version field at the head of a document, the list of
 * held listens and a blocking wait built on watch(). WatchList keeps two maps in step under one
 * mutex, by id for removal and by name for wake-ups. A watcher leaves through either remove() or
 * take(), so a timeout and a change cannot both claim it.
 */
#include "sync_store.h"

#include <charconv>
#include <condition_variable>
#include <memory>

namespace lxsyncserver {

// 42 becomes "42" followed by nine spaces.
std::string versionField(int version) {
  std::string s = std::to_string(version);
  if (s.size() < 11) s.append(11 - s.size(), ' ');
  return s;
}

std::optional<int> documentVersion(std::string_view document) {
  if (document.size() < 11) return std::nullopt;
  std::string_view f = document.substr(0, 11);
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  // The whole trimmed field must be one number: "4 2" stops early and is rejected, as are blanks
  // and "-1".
  if (f.empty() || ec != std::errc() || end != f.data() + f.size() || v < 0) return std::nullopt;
  return v;
}

std::uint64_t SyncStore::WatchList::add(const std::string& name, int knownVersion, Watcher fn) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_++;
  byId_.emplace(id, Entry{name, knownVersion, std::move(fn)});
  byName_.emplace(name, id);
  return id;
}

bool SyncStore::WatchList::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  auto [b, e] = byName_.equal_range(it->second.name);
  for (auto n = b; n != e; ++n) {
    if (n->second == id) {
      byName_.erase(n);
      break;
    }
  }
  byId_.erase(it);
  return true;
}

// Moves the callbacks out so they can be called without the lock. For version 6, a watcher that
// knows 5 is taken and one that knows 6 stays.
std::vector<SyncStore::Watcher> SyncStore::WatchList::take(const std::string& name, int version) {
  std::lock_guard lock(mutex_);
  std::vector<Watcher> out;
  auto [b, e] = byName_.equal_range(name);
  for (auto it = b; it != e;) {
    auto w = byId_.find(it->second);
    if (w->second.known >= version) {
      ++it;
      continue;
    }
    out.push_back(std::move(w->second.fn));
    byId_.erase(w);
    it = byName_.erase(it);
  }
  return out;
}

std::vector<std::pair<std::string, int>> SyncStore::WatchList::watched() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [id, e] : byId_) out.emplace_back(e.name, e.known);
  return out;
}

void SyncStore::WatchList::clear() {
  std::lock_guard lock(mutex_);
  byId_.clear();
  byName_.clear();
}

std::size_t SyncStore::WatchList::size() {
  std::lock_guard lock(mutex_);
  return byId_.size();
}

SyncStore::Document SyncStore::waitForChange(const std::string& name, int knownVersion,
                                             std::chrono::milliseconds hold) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Document> doc;
  };
  // Shared with the callback, which may still run after this wait has given up.
  auto w = std::make_shared<Wait>();
  Document now;
  std::uint64_t id = watch(
      name, knownVersion,
      [w](const Document& d) {
        std::lock_guard lock(w->m);
        w->doc = d;
        w->cv.notify_all();
      },
      now);
  if (id == 0) return now;
  auto deadline = std::chrono::steady_clock::now() + hold;
  std::unique_lock lock(w->m);
  while (!w->doc && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard stop(stopMutex_);
      if (stopping_) break;
    }
    // Short slices so that shutdown() is seen without a registry of waiters.
    w->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
  if (w->doc) return *w->doc;
  lock.unlock();
  unwatch(id);
  // Reads again, so a change that raced with the timeout is still returned.
  return get(name);
}

// Drops the watchers without calling them; blocked waits notice the flag at their next 20 ms
// slice.
void SyncStore::shutdown() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  watches_.clear();
}

}  // namespace lxsyncserver
