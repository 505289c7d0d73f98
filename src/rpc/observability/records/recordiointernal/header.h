// The 12-byte chunk header of record files: three little-endian words, (length << 2 | type),
// HashUInt32To32 of the first word, and the body's checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"

namespace rpc::observability::records::recordiointernal {

inline constexpr std::size_t kHeaderSize = 12;

enum class ChunkType : std::uint32_t {
  kSingle = 0,           // one record's bytes
  kPackedCommonSize = 1, // bodies back to back, then their common size (one byte)
  kPackedSizeTable = 2,  // bodies back to back, then one size byte per record
  kCompressed = 3,       // varint tag, compressor's header, compressed bytes, padding
};

// The seed of the body checksum.
inline constexpr std::uint32_t kChecksumSeed = 314159265;

// The checksum of a chunk body: its 32-bit hash with the chunk seed, 0xFFFFFFFF written as
// 0xFFFFFFFE.
std::uint32_t bodyChecksum(base::ByteView body);

// Writes the header into chunk[0:12]; the first word keeps the low 32 bits of
// (length << 2 | type). REQUIRES: chunk.size() >= kHeaderSize.
void encodeHeader(std::span<std::uint8_t> chunk, ChunkType type, std::uint64_t length,
                  std::uint32_t checksum);

// What a chunk header says of the body that follows it.
struct ChunkHeader {
  std::uint32_t length;    // bytes of the body
  std::uint32_t checksum;  // bodyChecksum of the body
};

// The header `header`, or nothing when its second word does not check its first.
std::optional<ChunkHeader> decodeHeader(std::span<const std::uint8_t, kHeaderSize> header);

}  // namespace rpc::observability::records::recordiointernal
