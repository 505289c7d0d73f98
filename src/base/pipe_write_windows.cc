// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails (EPIPE or EINVAL, as the C
// run-time maps the system's error), so the write is the C run-time's own.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/pipe_write.h"

namespace base {

ssize_t WriteNoSigpipe(int fd, const void* data, std::size_t size) {
  const auto count = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
  int n;
  do {
    n = ::_write(fd, data, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace base
