#pragma once
// An exclusive lock on a server's data folder (DIR/.lock, holding the owner's pid), so that two
// servers never serve one folder from their own memory. Released when the process ends, however
// it ends.

#include <filesystem>
#include <string>

namespace lxsyncserver {

class DataFolderLock {
 public:
  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // False with `error` set ("data folder in use by pid N", or why the lock file cannot be used).
  bool acquire(const std::filesystem::path& dir, std::string& error);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace lxsyncserver
