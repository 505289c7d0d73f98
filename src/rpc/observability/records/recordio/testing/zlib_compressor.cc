/*
 * Packs chunk data with zlib and writes the two lengths that go before it; a second compressor
 * copies its input unchanged until its allowance of calls runs out.
 */
#include "rpc/observability/records/recordio/testing/zlib_compressor.h"

#include <zlib.h>

#include "base/format.h"

namespace rpc::observability::records::recordio::testing {
namespace {

// The low seven bits go first and a set high bit says more follow: 300 becomes 0xAC 0x02, and zero
// still takes one byte.
void AppendVarint(base::Bytes& out, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<std::uint8_t>(v | 0x80));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

base::Result<base::ByteView> ZlibCompressor::Compress(base::Bytes& scratch, base::ByteView input) {
  // The bound leaves room even for data that does not shrink; compress2 then overwrites size with
  // the real length for the second resize.
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  scratch.resize(size);
  const int rc = compress2(scratch.data(), &size, input.data(), static_cast<uLong>(input.size()),
                           Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return std::unexpected(base::Errorf("zlib compress2 failed: %d", rc));
  scratch.resize(size);
  return base::ByteView(scratch);
}

void ZlibCompressor::writeCompressedRecordHeader(base::Bytes& chunk, std::uint64_t uncompressed_length,
                                                 std::uint64_t compressed_length) const {
  AppendVarint(chunk, uncompressed_length);
  AppendVarint(chunk, compressed_length);
}

base::Result<base::ByteView> FailingCompressor::Compress(base::Bytes& scratch, base::ByteView input) {
  if (left_ == 0) return std::unexpected(base::Error("compressor out of order"));
  --left_;
  scratch.assign(input.begin(), input.end());
  return base::ByteView(scratch);
}

}  // namespace rpc::observability::records::recordio::testing
