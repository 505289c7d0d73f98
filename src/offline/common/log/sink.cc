/*
 * Delivers log bytes to standard output, to memory or, through a bounded buffer, to another sink,
 * and returns failures as errors.
 */
#include "offline/common/log/sink.h"

#include <cerrno>
#include <cstdio>

namespace offline::common::log {

base::Error StdoutSink::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    return base::MakeSystemError(errno);
  }
  return {};
}

base::Error MemoryBuffer::Write(std::string_view bytes) {
  data_.append(bytes);
  return {};
}

BufferedWriter::BufferedWriter(Sink& under, std::size_t capacity) : under_(under), capacity_(capacity) {
  pending_.reserve(capacity_);
}

base::Error BufferedWriter::Write(std::string_view bytes) {
  // pending_ never exceeds capacity_, so the subtraction cannot wrap. With capacity 4 and 3 bytes
  // pending, a write of 10 adds 1 and flushes, then sends the other 9 straight through.
  while (!failed_ && bytes.size() > capacity_ - pending_.size()) {
    if (pending_.empty()) {
      // Nothing buffered: a large write goes straight through.
      failed_ = under_.Write(bytes);
      return failed_;
    }
    std::size_t room = capacity_ - pending_.size();
    pending_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    if (base::Error err = Flush()) return err;
  }
  if (failed_) return failed_;
  // What is left fits; an exact fit stays buffered until a later write or Flush.
  pending_.append(bytes);
  return {};
}

base::Error BufferedWriter::Flush() {
  if (failed_) return failed_;
  if (pending_.empty()) return {};
  failed_ = under_.Write(pending_);
  if (!failed_) pending_.clear();
  return failed_;
}

}  // namespace offline::common::log
