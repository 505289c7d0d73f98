// Writer: the plain record-file writer. Records shorter than 256 bytes are packed into shared
// chunks of at most 1011 bytes; every other record is a chunk of its own. Chunks gather in a
// 512 KiB buffer that is handed to the sink when it would overflow and at Flush.
//
// After a failed sink write the bytes the sink did not take stay buffered and packed records
// stay pending, so a later Flush can still complete the file; a WriteRecord that fails leaves
// nothing of its record buffered. Only when part of a failed record already reached the sink
// (the file then ends in a torn chunk) does the writer fail for good: every later WriteRecord
// and Flush returns that error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/bytes.h"
#include "rpc/observability/records/recordio/writer.h"
#include "rpc/observability/records/recordiointernal/byte_buffer.h"

namespace rpc::observability::records::recordiointernal {

class Writer final : public recordio::Writer {
 public:
  static constexpr std::size_t maxBufLen = 524288;
  // A record is packable when shorter than this, so that its size fits one byte ...
  static constexpr std::size_t kPackableBelow = 256;
  // ... and when the packed chunk, header included, stays within this.
  static constexpr std::size_t kPackedChunkLimit = 1011;

  // REQUIRES: `sink` outlives the writer.
  explicit Writer(recordio::Sink& sink);

  std::int64_t ApproximateSize() const override;
  base::Error Flush() override;
  recordio::WriteResult WriteRecord(base::ByteView p) override;
  std::int64_t HeldRecords() const override;
  base::Error FinalError() const override { return failed_; }

 private:
  // A closed chunk that the sink has not taken whole: where it ends, counted as nr_ counts, and
  // how many records it carries.
  struct HeldChunk {
    std::int64_t end;
    std::size_t records;
  };

  bool packable(std::size_t length) const;
  void smallWrite(base::ByteView p);
  // Closes the pending packed chunk into buf_; keeps it pending when the sink fails.
  base::Error flushRecords();
  // Hands buf_ to the sink, counting what it took in nr_.
  base::Error handOver();
  // Counts `n` more bytes taken by the sink and lets go of the chunks they complete.
  void taken(std::size_t n);
  // Files the chunk that ends with the last byte of buf_ as held, with its `records`.
  void holdChunk(std::size_t records);
  std::size_t avail() const { return maxBufLen - buf_.Len(); }

  base::Bytes records_;  // room for a chunk header, then the bodies packed so far
  base::Bytes sizes_;    // one size byte per packed record
  ByteBuffer buf_;
  recordio::Sink& writer_;
  std::int64_t nr_ = 0;  // bytes the sink has taken
  std::deque<HeldChunk> held_;     // the closed chunks in buf_, oldest first
  std::int64_t held_records_ = 0;  // the records of held_
  base::Error failed_;   // set for good once a torn chunk reached the sink
};

}  // namespace rpc::observability::records::recordiointernal
