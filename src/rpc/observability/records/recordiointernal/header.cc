/*
 * Writes and reads the fixed header in front of each chunk, and computes the body checksum stored
 * in it. The first word has its own hash, so a reader can check the length before relying on it to
 * find the body.
 */
#include "rpc/observability/records/recordiointernal/header.h"

#include "rpc/observability/util/hash/hash.h"

namespace rpc::observability::records::recordiointernal {
namespace {

void PutLittleEndian32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLittleEndian32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

std::uint32_t bodyChecksum(base::ByteView body) {
  namespace hash = util::hash;
  return hash::HashTo32(hash::Hash32BytesWithSeed(body, kChecksumSeed));
}

void encodeHeader(std::span<std::uint8_t> chunk, ChunkType type, std::uint64_t length,
                  std::uint32_t checksum) {
  // The type fits the low two bits: a 31-byte body of type 1 gives 31 * 4 + 1 = 125.
  const auto word0 = static_cast<std::uint32_t>((length << 2) | static_cast<std::uint32_t>(type));
  PutLittleEndian32(chunk.data(), word0);
  PutLittleEndian32(chunk.data() + 4, util::hash::HashUInt32To32(word0));
  PutLittleEndian32(chunk.data() + 8, checksum);
}

std::optional<ChunkHeader> decodeHeader(std::span<const std::uint8_t, kHeaderSize> header) {
  const std::uint32_t word0 = GetLittleEndian32(header.data());
  if (GetLittleEndian32(header.data() + 4) != util::hash::HashUInt32To32(word0)) return std::nullopt;
  // The shift drops the type bits. The checksum is passed on unchecked, since the body is not at
  // hand here.
  return ChunkHeader{.length = word0 >> 2, .checksum = GetLittleEndian32(header.data() + 8)};
}

}  // namespace rpc::observability::records::recordiointernal
