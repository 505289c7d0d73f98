// WholeChunkSink: a sink in front of another that follows the chunk headers of the bytes passing
// through, so that its owner knows where the last chunk that the other sink took whole ends.
// After a failed write has left a file ending in part of a chunk, cutting the file there leaves
// only whole chunks for the next writer to append to.
//
// Used by one writer at a time, like any sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rpc/observability/records/recordio/sink.h"
#include "rpc/observability/records/recordiointernal/header.h"

namespace rpc::observability::records::recordio {

class WholeChunkSink final : public Sink {
 public:
  // REQUIRES: `next` outlives this sink, and the first byte written is the start of a chunk.
  explicit WholeChunkSink(Sink& next) : next_(next) {}

  WriteResult Write(base::ByteView bytes) override;

  // The bytes `next` has taken up to the end of the last whole chunk among them.
  std::int64_t WholeChunkBytes() const { return whole_; }

 private:
  // Follows the bytes that `next` took, chunk by chunk.
  void Follow(base::ByteView taken);

  Sink& next_;
  std::int64_t taken_ = 0;  // bytes `next` took
  std::int64_t whole_ = 0;  // taken_ at the end of the last whole chunk
  std::array<std::uint8_t, recordiointernal::kHeaderSize> header_{};
  std::size_t header_len_ = 0;  // bytes of the current chunk's header seen so far
  std::uint64_t body_left_ = 0; // bytes of the current chunk's body still to come
  bool lost_ = false;           // a header did not check: no later chunk end is trusted
};

}  // namespace rpc::observability::records::recordio
