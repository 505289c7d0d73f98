/*
 * Queues bytes for a sink in one block, with an offset marking what has been accepted. A partial
 * write only advances the offset; the space is reclaimed once everything is taken or an append
 * needs it.
 */
#include "rpc/observability/records/recordiointernal/byte_buffer.h"

#include <algorithm>

#include "base/io.h"

namespace rpc::observability::records::recordiointernal {

ByteBuffer::ByteBuffer(std::size_t capacity) { data_.reserve(capacity); }

void ByteBuffer::Append(base::ByteView p) {
  // With capacity 10, 8 bytes stored and 5 taken, appending 4 moves the 3 held to the front and
  // ends with 7.
  if (data_.size() + p.size() > data_.capacity() && off_ > 0) {
    // Move what is held to the front so that the appended bytes fit without a new allocation.
    std::copy(data_.begin() + static_cast<std::ptrdiff_t>(off_), data_.end(), data_.begin());
    data_.resize(data_.size() - off_);
    off_ = 0;
  }
  data_.insert(data_.end(), p.begin(), p.end());
}

void ByteBuffer::Truncate(std::size_t n) { data_.resize(off_ + n); }

recordio::WriteResult ByteBuffer::WriteTo(recordio::Sink& sink) {
  const base::ByteView held(data_.data() + off_, Len());
  recordio::WriteResult r = sink.Write(held);
  r.n = std::min(r.n, held.size());
  if (r.n < held.size() && !r.err) r.err = base::kErrShortWrite;
  off_ += r.n;
  if (off_ == data_.size()) {
    data_.clear();
    off_ = 0;
  }
  return r;
}

}  // namespace rpc::observability::records::recordiointernal
