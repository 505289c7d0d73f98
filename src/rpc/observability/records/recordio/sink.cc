#include "rpc/observability/records/recordio/sink.h"

#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/io.h"

namespace rpc::observability::records::recordio {

WriteResult FdSink::Write(base::ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, base::Errorf("write record file: %w", base::MakeSystemError(errno))};
    }
    if (n == 0) return {done, base::kErrShortWrite};
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

WriteResult MemorySink::Write(base::ByteView bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return {bytes.size(), {}};
}

}  // namespace rpc::observability::records::recordio
