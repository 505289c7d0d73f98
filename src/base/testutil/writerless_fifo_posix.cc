#include "base/testutil/writerless_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base::testutil {

WriterlessFifo::WriterlessFifo(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path_ << ": " << std::strerror(errno);
}

WriterlessFifo::~WriterlessFifo() {
  ReleaseReaders();
  ::unlink(path_.c_str());
}

void WriterlessFifo::ReleaseReaders() const {
  // Without a reader this open fails (ENXIO) instead of waiting for one.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace base::testutil
