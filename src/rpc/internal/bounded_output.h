// The output of a streaming decoder that must not pass a size ceiling: a byte vector that grows as
// decoded bytes arrive, up to one byte past the ceiling, so that a decoder that writes that byte
// has passed it. It starts at the size hint (within the ceiling), doubles up to 8 MiB and then
// reserves the whole limit at once; reserved capacity is not filled, and room is handed out in
// steps, so the memory a payload touches follows the bytes it decodes to. A payload hinted at h
// bytes touches at most about h + the ceiling, one hinted small (or at 0) about the ceiling. For
// one decoding on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace rpc::internal {

class BoundedOutput {
 public:
  // Clears `out` (keeping its storage) and reserves min(size_hint, ceiling + 1) bytes, at least
  // a small first step.
  BoundedOutput(base::Bytes& out, std::size_t size_hint, std::size_t ceiling);
  // Trims `out` to the bytes written.
  ~BoundedOutput();
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  // Room for the decoder's next write; empty once ceiling + 1 bytes are written.
  std::span<std::uint8_t> Room();
  // Records that the first n bytes of the last Room() were written.
  void Wrote(std::size_t n);
  // Whether more than the ceiling was written.
  bool Exceeded() const { return written_ > ceiling_; }
  std::size_t written() const { return written_; }

 private:
  base::Bytes& out_;
  const std::size_t ceiling_;
  std::size_t written_ = 0;
};

}  // namespace rpc::internal
