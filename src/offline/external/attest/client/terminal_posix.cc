#include "offline/external/attest/client/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace offline::external::attest::client {

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace offline::external::attest::client
