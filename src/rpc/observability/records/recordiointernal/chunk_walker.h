// ChunkWalker: follows a record-file stream from its first byte, chunk by chunk, and tells where
// the last whole chunk that checks ends: its header's second word checks the first, and the
// checksum of its body, once the body is all there, matches the third. The first chunk that
// does not check ends the walk, and nothing after it is trusted, however it looks. A record file
// that a crash or a failed write left ending in part of a chunk is whole up to that point.
//
// The bytes are outside data: the walker holds one header and a running checksum, never a body,
// so the lengths that headers announce cost nothing until the bytes arrive. One user at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "rpc/observability/records/recordiointernal/header.h"
#include "rpc/observability/util/hash/hash.h"

namespace rpc::observability::records::recordiointernal {

class ChunkWalker {
 public:
  // Takes the next bytes of the stream, in any pieces. Gives false once the walk has ended at a
  // chunk that does not check; bytes fed after that are ignored.
  bool Feed(base::ByteView bytes);

  // Bytes from the start of the stream to the end of the last chunk that checked.
  std::uint64_t WholeBytes() const { return whole_; }

 private:
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::size_t header_len_ = 0;  // bytes of the current chunk's header seen so far
  std::uint32_t body_left_ = 0; // bytes of the current chunk's body still to come
  std::uint32_t checksum_ = 0;  // what the current chunk's header says its body hashes to
  util::hash::Hash32Stream body_{kChecksumSeed};
  std::uint64_t walked_ = 0;    // bytes taken into the walk
  std::uint64_t whole_ = 0;
  bool ended_ = false;
};

}  // namespace rpc::observability::records::recordiointernal
