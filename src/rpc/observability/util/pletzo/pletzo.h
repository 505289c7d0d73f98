// The decoder of the in-house block compression format, which peers of the in-house RPC system
// may use for payloads (payload format 2). This process only decodes it and never produces it.
//
// A stream is a length count byte n (0 to 4), an n-byte little-endian uncompressed length below
// 2^31, then blocks back to back to the end of the input. A block holds a count of literal and
// copy commands, the commands coded in a bit stream of 64-bit words, and its literals either raw
// or coded through a 96-value alphabet chosen for the block.
//
// Pure functions with no state between calls: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace rpc::observability::util::pletzo {

// Every malformed input.
inline constexpr base::Sentinel kErrCorruptInput{"pletzo: corrupt input"};

// One decoded command: a literal (bit 23 clear) holds its length; a copy has bit 23 set, its
// offset (1 to 65 536) in bits 0 to 16 and its length in bits 24 to 31.
class Command {
 public:
  static Command Literal(std::uint32_t length) { return Command(length); }
  static Command Copy(std::uint32_t length, std::uint32_t offset) {
    return Command(kCopyBit | (length << 24) | offset);
  }

  bool IsCopy() const { return (bits_ & kCopyBit) != 0; }
  std::uint32_t LiteralLength() const { return bits_; }
  std::uint32_t CopyLength() const { return bits_ >> 24; }
  std::uint32_t CopyOffset() const { return bits_ & 0x1FFFF; }

 private:
  static constexpr std::uint32_t kCopyBit = 0x800000;
  explicit Command(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_;
};

struct DecompressResult {
  std::size_t written = 0;  // bytes written from the start of dst, also on failure
  base::Error err;          // empty on success
};

// Decodes `src` into `dst`. dst must hold at least the stream's uncompressed length, else the
// result is "pletzo: too little space to decompress: want %d have %d" with nothing written. The
// decoded bytes may be fewer or more than that length (up to dst's size); the stream decides.
// Any malformed input gives kErrCorruptInput with the bytes written so far.
DecompressResult Decompress(std::span<std::uint8_t> dst, base::ByteView src);

// The uncompressed length that `src` declares (what dst must hold), or kErrCorruptInput when
// the length field itself is malformed. Reads only the first five bytes at most.
base::Result<std::size_t> UncompressedLength(base::ByteView src);

}  // namespace rpc::observability::util::pletzo
