#include "sync_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace lxsyncserver {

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
  if (f.empty() || ec != std::errc() || end != f.data() + f.size() || v < 0) return std::nullopt;
  return v;
}

namespace {

bool writeAll(int fd, const std::string& text) {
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

void syncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned long uniquifier) {
  std::filesystem::path tmp = path.parent_path() /
                              ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                               std::to_string(uniquifier));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  syncFolder(path.parent_path());
  return true;
}

SyncStore::SyncStore(std::filesystem::path dataDir, bool keepHistory)
    : dir_(std::move(dataDir)), keepHistory_(keepHistory) {}

SyncStore::Document& SyncStore::load(const std::string& name) {
  auto it = docs_.find(name);
  if (it != docs_.end()) return it->second;
  Document doc;
  std::filesystem::path path = dir_ / name;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (std::optional<int> v = documentVersion(text)) {
      doc.version = *v;
      doc.text = std::move(text);
    } else {
      // Keep a damaged file aside instead of overwriting it with the next write.
      std::error_code ec;
      std::filesystem::rename(path, dir_ / (name + ".damaged"), ec);
      std::cerr << "sync_server: " << name << " has no valid version field; moved aside, starting at version 0\n";
    }
  }
  return docs_.emplace(name, std::move(doc)).first->second;
}

SyncStore::Document SyncStore::get(const std::string& name) {
  std::lock_guard lock(mutex_);
  return load(name);
}

SyncStore::SetResult SyncStore::set(const std::string& name, std::optional<int> assertVersion,
                                    const std::string& document) {
  std::unique_lock lock(mutex_);
  Document& doc = load(name);
  SetResult r;
  r.version = doc.version;
  if (doc.version != assertVersion.value_or(0)) {
    r.outcome = SetOutcome::VersionMismatch;
    return r;
  }
  std::optional<int> newVersion = documentVersion(document);
  if (!newVersion || *newVersion != doc.version + 1) {
    r.outcome = SetOutcome::Invalid;
    r.message = "data must start with the version field " + std::to_string(doc.version + 1);
    return r;
  }
  if (!writeFileAtomically(dir_ / name, document, ++tempCounter_)) {
    r.outcome = SetOutcome::WriteFailed;
    r.message = "could not store the document";
    return r;
  }
  if (keepHistory_) {
    std::ofstream h(dir_ / (name + ".history"), std::ios::binary | std::ios::app);
    h << document.size() << '\n' << document << '\n';
  }
  doc.version = *newVersion;
  doc.text = document;
  r.outcome = SetOutcome::Stored;
  r.version = doc.version;
  lock.unlock();
  changed_.notify_all();
  return r;
}

SyncStore::Document SyncStore::waitForChange(const std::string& name, int knownVersion,
                                             std::chrono::milliseconds hold) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + hold;
  while (!stopping_ && load(name).version == knownVersion) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return load(name);
}

void SyncStore::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace lxsyncserver
