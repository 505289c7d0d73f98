// The output of a streaming decoder that must not pass a size ceiling: a frame buffer that grows
// as decoded bytes arrive, up to one byte past the ceiling, so that a decoder that writes that byte
// has passed it. It starts on the caller's buffer when that one is free and large enough for the
// size hint (within the ceiling), doubles up to 8 MiB and then takes the whole limit at once.
// Buffers are not initialised and the pages of a large one are touched only as bytes land, so the
// memory a payload costs follows what it decodes to: about the hint plus what it really unfolds
// into, never more than about the hint and the ceiling together. For one decoding on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rpc/core/bufpool.h"

namespace rpc::internal {

class BoundedOutput {
 public:
  // Writes into `out` (replacing it by a pooled buffer when it is null, shared or too small).
  BoundedOutput(BufferPtr& out, std::size_t size_hint, std::size_t ceiling);
  // Leaves `out` holding the bytes written.
  ~BoundedOutput();
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  // Room for the decoder's next write; empty once ceiling + 1 bytes are written.
  std::span<std::uint8_t> Room();
  // Records that the first n bytes of the last Room() were written.
  void Wrote(std::size_t n) { written_ += n; }
  // Whether more than the ceiling was written.
  bool Exceeded() const { return written_ > ceiling_; }

 private:
  BufferPtr& out_;
  const std::size_t ceiling_;
  std::size_t written_ = 0;
};

}  // namespace rpc::internal
