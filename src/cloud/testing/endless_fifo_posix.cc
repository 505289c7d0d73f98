#include "cloud/testing/endless_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
  writer_ = std::thread([this] {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      char chunk[65536];
      std::memset(chunk, '{', sizeof chunk);
      while (base::WriteNoSigpipe(fd, chunk, sizeof chunk) > 0) {
      }
      ::close(fd);
    }
    writer_ended_.store(true);
  });
}

EndlessFifo::~EndlessFifo() {
  // A writer waiting for its reader meets this one, which leaves at once, so the writer's next
  // write fails. The writer may not have begun to wait yet: the meeting is tried until it ended.
  while (!writer_ended_.load()) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer_.join();
  ::unlink(path_.c_str());
}

}  // namespace cloud::testing
