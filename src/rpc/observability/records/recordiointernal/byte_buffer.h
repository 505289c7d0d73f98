// ByteBuffer: a fixed-capacity byte buffer with a read offset, in front of a Sink. Bytes are
// appended at the end and handed to the sink from the front; what a sink does not take stays.
//
// Used by one writer at a time.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "rpc/observability/records/recordio/sink.h"

namespace rpc::observability::records::recordiointernal {

class ByteBuffer {
 public:
  // Allocates `capacity` bytes once.
  explicit ByteBuffer(std::size_t capacity);

  // Bytes held: appended and not yet taken by a sink.
  std::size_t Len() const { return data_.size() - off_; }
  // REQUIRES: Len() + p.size() <= the capacity.
  void Append(base::ByteView p);
  // Keeps the first n bytes held and drops the rest. REQUIRES: n <= Len().
  void Truncate(std::size_t n);
  // Hands every byte held to `sink` in one write and drops what it took. A sink that takes
  // fewer bytes without saying why gives base::kErrShortWrite.
  recordio::WriteResult WriteTo(recordio::Sink& sink);

 private:
  base::Bytes data_;    // capacity fixed at construction
  std::size_t off_ = 0; // data_[0:off_] has been taken
};

}  // namespace rpc::observability::records::recordiointernal
