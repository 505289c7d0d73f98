#include "cloud/platform/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"

namespace cloud::platform::file {
namespace {

base::Error TooLarge(const std::string& path, std::size_t max_bytes) {
  return base::MakePathError("read", path, base::Errorf("%w (the limit is %d bytes)", kErrFileTooLarge, max_bytes));
}

base::Error SystemFailure(const char* op, const std::string& path) {
  return base::MakePathError(op, path, base::MakeSystemError(errno));
}

// Closes the descriptor when the read ends, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Appends what `fd` gives to `data` until the end of the file or until `data` holds `limit`
// bytes.
base::Error ReadUpTo(int fd, const std::string& path, std::size_t limit, std::string& data) {
  char buf[8192];
  while (data.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFailure("read", path);
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return base::Error();
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SystemFailure("open", path));
  FdCloser closer{fd};
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return base::Fail(TooLarge(path, max_bytes));
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  // One byte past the cap tells a file of exactly the cap from a longer one.
  if (base::Error err = ReadUpTo(fd, path, max_bytes + 1, data)) return base::Fail(std::move(err));
  if (data.size() > max_bytes) return base::Fail(TooLarge(path, max_bytes));
  return data;
}

base::Result<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer (and that of a device from
  // waiting for its line); the type is checked on what was opened, so a swap of the path between
  // a check and the open cannot slip anything past it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SystemFailure("open", path));
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(SystemFailure("read", path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::MakePathError("read", path, kErrNotRegularFile));
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes) return base::Fail(TooLarge(path, max_bytes));
  // A regular file is read in the ordinary blocking way.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return base::Fail(SystemFailure("read", path));
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  if (base::Error err = ReadUpTo(fd, path, static_cast<std::size_t>(size), data)) return base::Fail(std::move(err));
  return data;
}

bool IsNotExist(const base::Error& err) {
  const auto* path = base::As<base::PathError>(err);
  const auto* sys = base::As<base::SystemError>(err);
  return path != nullptr && path->op == "open" && sys != nullptr && sys->errno_value == ENOENT;
}

}  // namespace cloud::platform::file
