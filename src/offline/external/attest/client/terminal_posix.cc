#include "offline/external/attest/client/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/pipe_write.h"

namespace offline::external::attest::client {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void DiscardTerminalInput() {
  __fpurge(stdin);
  std::clearerr(stdin);
  // Nothing is lost when it fails: the terminal then keeps what was typed, as before.
  (void)::tcflush(STDIN_FILENO, TCIFLUSH);
}

base::Error WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = base::WriteNoSigpipe(STDOUT_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      while (::poll(&out, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      return n < 0 ? base::MakeSystemError(errno) : base::Error("the output took none of the text");
    }
  }
  return {};
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace offline::external::attest::client
