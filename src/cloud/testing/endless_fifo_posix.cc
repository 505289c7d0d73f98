#include "cloud/testing/endless_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/pipe_write.h"

namespace cloud::testing {

EndlessFifo::EndlessFifo(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    std::abort();
  }
  writer_ = std::thread([path = path_] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[65536];
    std::memset(chunk, '{', sizeof chunk);
    while (base::WriteNoSigpipe(fd, chunk, sizeof chunk) > 0) {
    }
    ::close(fd);
  });
}

EndlessFifo::~EndlessFifo() {
  // A writer still waiting for its reader meets this one, which leaves at once.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  writer_.join();
  ::unlink(path_.c_str());
}

}  // namespace cloud::testing
