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

// Closes the descriptor when the read ends, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", path, base::MakeSystemError(errno)));
  FdCloser closer{fd};
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return base::Fail(TooLarge(path, max_bytes));
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[8192];
  // One byte past the cap tells a file of exactly the cap from a longer one.
  while (data.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::MakePathError("read", path, base::MakeSystemError(errno)));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return base::Fail(TooLarge(path, max_bytes));
}

bool IsNotExist(const base::Error& err) {
  const auto* path = base::As<base::PathError>(err);
  const auto* sys = base::As<base::SystemError>(err);
  return path != nullptr && path->op == "open" && sys != nullptr && sys->errno_value == ENOENT;
}

}  // namespace cloud::platform::file
