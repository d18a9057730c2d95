/*
 * Reads and replaces whole files with POSIX calls, reporting failures as text made from errno.
 * readFile sizes its buffer from the open descriptor and then reads until end of file, so a change
 * of length during the read is handled. writeFileAtomic depends on its order: write the temporary
 * file, flush it, close it, rename it, then flush the folder.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace engine {
namespace {

// The error code is passed in rather than read here, since a close or unlink in between may change
// errno.
void setError(std::string* error, const std::string& what, const std::string& path, int err) {
  if (error) *error = what + " '" + path + "': " + std::strerror(err);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop moves on by what was taken; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* error, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, "cannot open", path, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EISDIR;
    ::close(fd);
    setError(error, "not a readable file", path, err);
    return std::nullopt;
  }
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    setError(error, "file too large", path, EFBIG);
    return std::nullopt;
  }
  // Sized from the file: a file that keeps its length is read without any growth. A file that
  // grows while it is read is taken whole (up to the limit) by a probe past the expected end.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  auto fail = [&](const char* what, int err) {
    ::close(fd);
    setError(error, what, path, err);
    return std::nullopt;
  };
  for (;;) {
    ssize_t n;
    if (got < bytes.size()) {
      n = ::read(fd, bytes.data() + got, bytes.size() - got);
    } else {
      // For an unchanged file of 10 bytes the first full read gets 10, and this probe then returns
      // 0 and ends the loop.
      std::uint8_t probe[4096];
      n = ::read(fd, probe, sizeof probe);
      if (n > 0) {
        if (got + static_cast<std::size_t>(n) > maxBytes) return fail("file too large", EFBIG);
        bytes.insert(bytes.end(), probe, probe + n);
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read", errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank during the read ends early; this cuts off the unread zero bytes.
  bytes.resize(got);
  return bytes;
}

bool writeFileAtomic(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
  if (path.empty() || path.back() == '/') {
    setError(error, "invalid file name", path, EINVAL);
    return false;
  }
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(rd()));
  std::string tmp = path + suffix;
  // O_EXCL makes the call fail if the temporary name is already taken, rather than write into
  // someone else's file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    setError(error, "cannot create", tmp, errno);
    return false;
  }
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    setError(error, what, path, err);
    return false;
  };
  if (!writeAll(fd, bytes.data(), bytes.size())) return fail("cannot write");
  // The data must be on disk before the rename; otherwise a crash could leave the target name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail("cannot flush");
  // Handled apart from fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    setError(error, "cannot close", path, err);
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    setError(error, "cannot replace", path, err);
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target already has its new content here, so a failure to open or flush the folder is not
  // reported.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace engine
