/*
 * Packs short records into a pending chunk in records_ and sizes_, and gives longer ones a chunk
 * of their own; closed chunks queue in buf_ until handOver or WriteRecord passes them to the sink.
 * A pending chunk is closed before a longer record is written, which keeps the records in order.
 * nr_ counts the bytes the sink took, and held_ marks on that same scale where each unsent chunk
 * ends, so taken can tell which records have left.
 */
#include "rpc/observability/records/recordiointernal/writer.h"

#include <algorithm>

#include "base/io.h"
#include "rpc/observability/records/recordiointernal/header.h"
#include "rpc/observability/records/recordiointernal/limits.h"

namespace rpc::observability::records::recordiointernal {

Writer::Writer(recordio::Sink& sink) : buf_(maxBufLen), writer_(sink) {
  records_.reserve(2 * kPackedChunkLimit + kHeaderSize);
  records_.resize(kHeaderSize);
  sizes_.reserve(kPackedChunkLimit);
}

bool Writer::packable(std::size_t length) const {
  // records_ already includes the 12 header bytes, while the size bytes are not counted. With 99
  // records of 10 bytes it stands at 1002, and a hundredth would make 1012, over the limit.
  return length < kPackableBelow && records_.size() + length <= kPackedChunkLimit;
}

void Writer::smallWrite(base::ByteView p) {
  records_.insert(records_.end(), p.begin(), p.end());
  sizes_.push_back(static_cast<std::uint8_t>(p.size()));
}

base::Error Writer::handOver() {
  const recordio::WriteResult r = buf_.WriteTo(writer_);
  taken(r.n);
  return r.err;
}

void Writer::taken(std::size_t n) {
  nr_ += static_cast<std::int64_t>(n);
  // With chunks ending at 100 and 250, a sink that has taken 120 bytes completes just the first;
  // the second stays held whole.
  while (!held_.empty() && held_.front().end <= nr_) {
    held_records_ -= static_cast<std::int64_t>(held_.front().records);
    held_.pop_front();
  }
}

void Writer::holdChunk(std::size_t records) {
  const std::int64_t end = nr_ + static_cast<std::int64_t>(buf_.Len());
  if (end <= nr_) return;  // the sink has it all already
  held_.push_back({end, records});
  held_records_ += static_cast<std::int64_t>(records);
}

base::Error Writer::flushRecords() {
  if (sizes_.empty()) return {};
  // Room is checked for the larger form, with one size byte per record, before records_ is
  // touched, so a failed hand-over leaves the pending chunk as it was.
  if (avail() < sizes_.size() + records_.size()) {
    if (base::Error err = handOver()) return err;
  }
  // Empty records need the size table: a common size of 0 would not tell a reader how many there
  // are.
  const bool common = sizes_[0] != 0 && std::all_of(sizes_.begin(), sizes_.end(),
                                                     [&](std::uint8_t s) { return s == sizes_[0]; });
  ChunkType type = ChunkType::kPackedCommonSize;
  if (common) {
    records_.push_back(sizes_[0]);
  } else {
    records_.insert(records_.end(), sizes_.begin(), sizes_.end());
    type = ChunkType::kPackedSizeTable;
  }
  const base::ByteView body(records_.data() + kHeaderSize, records_.size() - kHeaderSize);
  encodeHeader(records_, type, body.size(), bodyChecksum(body));
  buf_.Append(records_);
  holdChunk(sizes_.size());
  records_.resize(kHeaderSize);
  sizes_.clear();
  return {};
}

recordio::WriteResult Writer::WriteRecord(base::ByteView p) {
  if (failed_) return {0, failed_};
  if (p.size() > MaxRecordSize) return {0, ErrRecordTooLarge()};
  if (packable(p.size())) {
    smallWrite(p);
    return {p.size(), {}};
  }
  if (!sizes_.empty()) {
    if (base::Error err = flushRecords()) return {0, err};
    if (packable(p.size())) {
      smallWrite(p);
      return {p.size(), {}};
    }
  }

  // A chunk of its own: header and record into the buffer, as far as they fit.
  if (kHeaderSize > avail()) {
    if (base::Error err = handOver()) return {0, err};
  }
  // Remembers where this chunk starts in buf_, so that a failed write can be cut off again below.
  const std::size_t header_at = buf_.Len();
  encodeHeader(records_, ChunkType::kSingle, p.size(), bodyChecksum(p));
  buf_.Append(base::ByteView(records_.data(), kHeaderSize));
  const std::size_t room = avail();
  if (p.size() <= room) {
    buf_.Append(p);
    holdChunk(1);
    return {p.size(), {}};
  }
  buf_.Append(p.first(room));
  base::ByteView rest = p.subspan(room);
  const recordio::WriteResult handed = buf_.WriteTo(writer_);
  taken(handed.n);
  // Writing past the buffer is right only after a hand-over without error; otherwise these bytes
  // could overtake older ones still in buf_.
  if (!handed.err && rest.size() > maxBufLen) {
    // The rest goes to the sink straight from the caller's bytes.
    recordio::WriteResult direct = writer_.Write(rest);
    direct.n = std::min(direct.n, rest.size());
    taken(direct.n);
    rest = rest.subspan(direct.n);
    if (!rest.empty()) {
      // The header and the first bytes are on the sink already: that chunk stays torn.
      failed_ = direct.err ? direct.err : base::Error(base::kErrShortWrite);
      return {0, failed_};
    }
  }
  // The record also counts as accepted after a failed hand-over if the rest fits; its bytes then
  // wait in buf_ for a later Flush.
  if (rest.size() <= avail()) {
    buf_.Append(rest);
    holdChunk(1);
    return {p.size(), {}};
  }
  // The hand-over failed and the rest does not fit. Unless the sink took bytes of this chunk,
  // cut the buffer back to where its header began, so that nothing of the record stays.
  if (handed.n > header_at) {
    failed_ = handed.err;
    return {0, failed_};
  }
  // The hand-over moved the start of buf_ by handed.n: a header at 100 with 40 bytes taken now
  // sits at 60.
  buf_.Truncate(header_at - handed.n);
  return {0, handed.err};
}

base::Error Writer::Flush() {
  if (failed_) return failed_;
  if (base::Error err = flushRecords()) return err;
  if (buf_.Len() == 0) return {};
  return handOver();
}

std::int64_t Writer::HeldRecords() const {
  return held_records_ + static_cast<std::int64_t>(sizes_.size());
}

std::int64_t Writer::ApproximateSize() const {
  std::int64_t size = nr_ + static_cast<std::int64_t>(buf_.Len());
  // Adds one size byte, as for a common size; records of differing sizes will take one each, so
  // the estimate can be low.
  if (!sizes_.empty()) size += static_cast<std::int64_t>(records_.size() + 1);
  return size;
}

}  // namespace rpc::observability::records::recordiointernal
