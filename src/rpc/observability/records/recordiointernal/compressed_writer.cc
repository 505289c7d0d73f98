/*
 * Gathers records in buf_ and, when a chunk closes, adds their size table, compresses the lot into
 * record_ and sends it to the sink. Flush builds record_ in a fixed order: room for the header,
 * the compressor's tag and header, the compressed bytes, padding, and last the header itself,
 * which needs the length and checksum of what follows it. WriteRecord and Flush both push out a
 * chunk still held before they go on, because record_ holds one chunk at a time.
 */
#include "rpc/observability/records/recordiointernal/compressed_writer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/io.h"
#include "rpc/observability/records/recordiointernal/header.h"
#include "rpc/observability/records/recordiointernal/limits.h"

namespace rpc::observability::records::recordiointernal {
namespace {

void WriteLittleEndian32(buffer& out, std::uint32_t v) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16),
                                          static_cast<std::uint8_t>(v >> 24)};
  out.Write(bytes);
}

}  // namespace

void writeVarint(buffer& out, std::uint64_t v) {
  std::array<std::uint8_t, 10> bytes{};
  std::size_t n = 0;
  // Seven bits go into each byte, with the top bit set while more follow: 300 becomes 0xAC 0x02.
  while (v >= 0x80) {
    bytes[n++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<std::uint8_t>(v);
  out.Write(base::ByteView(bytes.data(), n));
}

CompressedWriter::CompressedWriter(recordio::Sink& sink, std::int64_t minSize,
                                   std::shared_ptr<recordio::Compressor> compressor, BufferPools& pools)
    : buf_(pools), record_(pools), cbuf_(pools), writer_(sink), minSize_(minSize),
      compressor_(std::move(compressor)) {}

recordio::WriteResult CompressedWriter::WriteRecord(base::ByteView p) {
  if (p.size() > MaxRecordSize) return {0, ErrRecordTooLarge()};
  if (compressErr_) return {0, compressErr_};
  if (base::Error err = flushRecord()) return {0, err};
  const std::size_t gathered = buf_.Len();
  // The size is tested before p is added, so a chunk can end past minSize, but its bodies never
  // exceed MaxRecordSize. With minSize 0 the first record also gets here; Flush then returns at
  // once because sizes_ is empty.
  if (static_cast<std::int64_t>(gathered) >= minSize_ || p.size() + gathered > MaxRecordSize) {
    if (base::Error err = Flush()) return {0, err};
  }
  sizes_.push_back(static_cast<std::uint32_t>(p.size()));
  buf_.Write(p);
  return {p.size(), {}};
}

base::Error CompressedWriter::Flush() {
  if (compressErr_) return compressErr_;
  if (base::Error err = flushRecord()) return err;
  if (sizes_.empty()) return {};
  record_.Write(std::array<std::uint8_t, kHeaderSize>{});
  writeVarint(record_, compressor_->TypeTag());
  addRecordSizes();
  if (base::Error err = addRecordBody()) return err;
  addPadding();
  packHeader();
  // The chunk is complete in record_ now, so the gathered records can be dropped even if the send
  // below fails; chunk_records_ keeps them counted in HeldRecords.
  chunk_records_ = sizes_.size();
  buf_.Reset();
  sizes_.clear();
  return flushRecord();
}

void CompressedWriter::addRecordSizes() {
  for (std::uint32_t size : sizes_) WriteLittleEndian32(buf_, size);
  WriteLittleEndian32(buf_, static_cast<std::uint32_t>(sizes_.size()));
}

base::Error CompressedWriter::addRecordBody() {
  cbuf_.Grow(buf_.Len());
  base::Result<base::ByteView> compressed = compressor_->Compress(cbuf_.List(), buf_.Bytes());
  if (!compressed) {
    compressErr_ = compressed.error();
    cbuf_.Release();
    record_.Reset();
    return compressErr_;
  }
  compressor_->writeCompressedRecordHeader(record_.List(), buf_.Len(), compressed->size());
  record_.Write(*compressed);
  cbuf_.Release();
  return {};
}

void CompressedWriter::addPadding() {
  const std::size_t body = record_.Len() - kHeaderSize;
  // Pads the body to at least one byte per record: 3000 records in a 40-byte body need 2960 more,
  // written as runs of 1024, 1024 and 912.
  std::size_t pad = sizes_.size() > body ? sizes_.size() - body : 0;
  while (pad > 0) {
    const std::size_t n = std::min(pad, kPaddingRunLength);
    record_.Write(base::ByteView(PaddingRun().data(), n));
    pad -= n;
  }
}

void CompressedWriter::packHeader() {
  base::Bytes& chunk = record_.List();
  const base::ByteView body(chunk.data() + kHeaderSize, chunk.size() - kHeaderSize);
  encodeHeader(chunk, ChunkType::kCompressed, body.size(), bodyChecksum(body));
}

base::Error CompressedWriter::flushRecord() {
  if (record_.Len() == sent_) return {};
  const base::ByteView held = record_.Bytes().subspan(sent_);
  recordio::WriteResult r = writer_.Write(held);
  r.n = std::min(r.n, held.size());
  written_ += static_cast<std::int64_t>(r.n);
  sent_ += r.n;
  // sent_ stays where the sink stopped, so the next call resumes at the first byte not taken. A
  // short count without an error becomes kErrShortWrite.
  if (sent_ < record_.Len()) return r.err ? r.err : base::Error(base::kErrShortWrite);
  record_.Reset();
  sent_ = 0;
  chunk_records_ = 0;
  return {};
}

std::int64_t CompressedWriter::ApproximateSize() const {
  return written_ + static_cast<std::int64_t>(record_.Len() - sent_);
}

}  // namespace rpc::observability::records::recordiointernal
