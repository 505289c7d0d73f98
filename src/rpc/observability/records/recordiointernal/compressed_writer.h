// CompressedWriter: the record-file writer that gathers records and compresses them into one
// chunk. A chunk is closed by the first write after its bodies reach minSize bytes, or by Flush;
// with minSize 0 every record gets a chunk of its own.
//
// A chunk the sink did not take whole stays held, less the bytes it did take, and goes out
// first at the next write or flush. A compression failure is final: every later WriteRecord and
// Flush returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rpc/observability/records/recordio/writer.h"
#include "rpc/observability/records/recordiointernal/buffer_pools.h"

namespace rpc::observability::records::recordiointernal {

class CompressedWriter final : public recordio::Writer {
 public:
  // REQUIRES: `sink` outlives the writer; minSize >= 0; compressor is set.
  CompressedWriter(recordio::Sink& sink, std::int64_t minSize,
                   std::shared_ptr<recordio::Compressor> compressor,
                   BufferPools& pools = DefaultBufferPools());

  // Bytes handed to the sink plus the assembled chunk still held; records gathered but not yet
  // compressed do not count.
  std::int64_t ApproximateSize() const override;
  base::Error Flush() override;
  recordio::WriteResult WriteRecord(base::ByteView p) override;
  std::int64_t HeldRecords() const override {
    return static_cast<std::int64_t>(sizes_.size() + chunk_records_);
  }
  base::Error FinalError() const override { return compressErr_; }

 private:
  void addRecordSizes();
  base::Error addRecordBody();
  void addPadding();
  void packHeader();
  // Hands what is held of the assembled chunk to the sink.
  base::Error flushRecord();

  buffer buf_;     // the gathered bodies (then their size table and count)
  buffer record_;  // the assembled chunk; record_[0:sent_] is on the sink already
  buffer cbuf_;    // the compressor's scratch
  std::vector<std::uint32_t> sizes_;
  recordio::Sink& writer_;
  std::int64_t minSize_;
  std::int64_t written_ = 0;
  std::shared_ptr<recordio::Compressor> compressor_;
  base::Error compressErr_;
  std::size_t sent_ = 0;
  std::size_t chunk_records_ = 0;  // the records of the assembled chunk
};

// Appends v as an unsigned base-128 varint, low 7 bits first (at most 10 bytes).
void writeVarint(buffer& out, std::uint64_t v);

}  // namespace rpc::observability::records::recordiointernal
