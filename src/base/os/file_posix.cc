/*
 * Implements File and the free functions as thin calls to POSIX, with errno turned into a system
 * error at the point of failure. A File owns one descriptor, which a move hands over and the
 * destructor closes; the I/O methods pass it to the kernel, which keeps the position and the
 * locks. Reads, writes, cuts and flock are retried when a signal interrupts them.
 */
#include "base/os/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace base::os {
namespace {

// Call it before anything else that may set errno.
Error LastError() { return MakeSystemError(errno); }

int AccessFlags(OpenOptions::Access access) {
  switch (access) {
    case OpenOptions::Access::kRead:
      return O_RDONLY;
    case OpenOptions::Access::kWrite:
      return O_WRONLY;
    case OpenOptions::Access::kReadWrite:
      return O_RDWR;
  }
  // Reached only by a value outside the enumerators; it gets the least access.
  return O_RDONLY;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<File> File::Open(const std::string& path, const OpenOptions& options) {
  // Set in the open itself, so no other thread can fork and exec before the flag is on.
  int flags = AccessFlags(options.access) | O_CLOEXEC;
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.no_wait) flags |= O_NONBLOCK | O_NOCTTY;
  // open ignores the mode unless O_CREAT is set.
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
  if (fd < 0) return Fail(LastError());
  return File(fd);
}

Result<FileInfo> File::Info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(LastError());
  return FileInfo{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::size_t> File::Read(void* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(LastError());
  }
}

Result<std::size_t> File::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(LastError());
  }
}

Result<std::size_t> File::Write(const void* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::write(fd_, data, size);
    // May be less than `size`, so a caller with more to write calls again with the rest.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(LastError());
  }
}

Result<std::uint64_t> File::SeekToEnd() const {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return Fail(LastError());
  return static_cast<std::uint64_t>(end);
}

Error File::Truncate(std::uint64_t size) const {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return LastError();
  }
  return Error();
}

Error File::SetMode(unsigned mode) const {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return LastError();
  return Error();
}

Error File::Sync() const {
  if (::fsync(fd_) != 0) return LastError();
  return Error();
}

Error File::Lock(bool wait) const {
  // A signal that breaks off the wait starts it again; with LOCK_NB a held lock fails with
  // EWOULDBLOCK, which is returned.
  while (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return LastError();
  }
  return Error();
}

Error File::TryRecordLock() const {
  // The braces zero l_pid too, which F_OFD_SETLK requires to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return LastError();
  return Error();
}

Error File::SetBlocking() const {
  // The current flags are read first because F_SETFL replaces them together: only O_NONBLOCK is to
  // go.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return LastError();
  return Error();
}

Result<FileInfo> PathInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(LastError());
  return FileInfo{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

bool DescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

Result<std::string> MakeTempDir(const std::string& prefix) {
  // mkdtemp writes the letters it picks over the six X's in place, so it works on this copy and
  // `path` then holds the real name.
  std::string path = prefix + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return Fail(LastError());
  return path;
}

Error ReplaceFile(const std::string& from, const std::string& to) {
  // rename works within one file system; across two it fails with EXDEV.
  if (std::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return Error();
}

}  // namespace base::os
