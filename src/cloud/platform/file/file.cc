#include "cloud/platform/file/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cloud::platform::file {

base::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::MakePathError("open", path, base::MakeSystemError(errno)));
  std::string data;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Fail(base::MakePathError("read", path, base::MakeSystemError(err)));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool IsNotExist(const base::Error& err) {
  const auto* path = base::As<base::PathError>(err);
  const auto* sys = base::As<base::SystemError>(err);
  return path != nullptr && path->op == "open" && sys != nullptr && sys->errno_value == ENOENT;
}

}  // namespace cloud::platform::file
