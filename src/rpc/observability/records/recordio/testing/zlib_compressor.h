// Test-only compressors for the compressing record-file writer: zlib with a tag and header of
// the tests' own (read back by testdata/read_records.py --zlib-tag), and one that always fails.
#pragma once

#include <cstdint>

#include "rpc/observability/records/recordio/writer.h"

namespace rpc::observability::records::recordio::testing {

// Body of a chunk: varint tag 7, varint uncompressed length, varint compressed length, the
// zlib stream (RFC 1950) of the gathered data.
class ZlibCompressor final : public Compressor {
 public:
  static constexpr std::uint64_t kTag = 7;
  base::Result<base::ByteView> Compress(base::Bytes& scratch, base::ByteView input) override;
  std::uint64_t TypeTag() const override { return kTag; }
  void writeCompressedRecordHeader(base::Bytes& chunk, std::uint64_t uncompressed_length,
                                   std::uint64_t compressed_length) const override;
};

// Fails every Compress with "compressor out of order" once `failures_from` calls have succeeded.
class FailingCompressor final : public Compressor {
 public:
  explicit FailingCompressor(int failures_from) : left_(failures_from) {}
  base::Result<base::ByteView> Compress(base::Bytes& scratch, base::ByteView input) override;
  std::uint64_t TypeTag() const override { return 9; }
  void writeCompressedRecordHeader(base::Bytes&, std::uint64_t, std::uint64_t) const override {}

 private:
  int left_;
};

}  // namespace rpc::observability::records::recordio::testing
