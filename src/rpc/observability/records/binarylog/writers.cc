/*
 * Turns log entries into records, in files on disk or in batches in memory. Both writers open on
 * demand: a null w_ means nothing is open, and the next WriteRecord makes the sink, then the
 * record writer on it, and writes the header before the entry. Closing resets these members, which
 * is what starts the next file or batch.
 */
#include "rpc/observability/records/binarylog/writers.h"

#include <string>
#include <utility>

#include "base/format.h"
#include "base/log/settings.h"
#include "rpc/observability/records/binarylog/binarylog_records.pb.h"

namespace rpc::observability::records::binarylog {

base::Error writeEntry(recordio::Writer& w, const BinaryLogEntry& entry) {
  // Checked first so that the error names the missing fields: SerializePartialToString does not
  // look for them.
  if (!entry.IsInitialized()) {
    return base::Errorf("proto: required field %s not set", entry.InitializationErrorString());
  }
  std::string bytes;
  if (!entry.SerializePartialToString(&bytes)) return base::Error("proto: cannot serialise BinaryLogEntry");
  return w.WriteRecord(base::AsBytes(bytes)).err;
}

// After this body the members go in reverse order of declaration: w_, then the sink_ it writes to,
// then f_.
recordIOWriter::~recordIOWriter() {
  if (w_) (void)w_->Flush();
}

base::Error recordIOWriter::WriteRecord(const BinaryLogEntry& header, const BinaryLogEntry& entry,
                                        base::TimePoint t) {
  if (!w_) {
    // Call headers and payloads: for the owner alone. A file that fills within the second its
    // name was made in leaves that name taken, so the next one gets a sequence suffix.
    auto file = base::log::Create(FileTag(severity_), t, dir_, {.mode = 0600, .sequence_on_clash = true});
    if (!file) return file.error();
    f_ = std::move(*file);
    filename_ = f_->path();
    sink_ = std::make_unique<recordio::FileSink>(f_->file());
    w_ = recordio::NewWriter(*sink_);
    if (base::Error err = writeEntry(*w_, header)) {
      RotateIfDone();
      return base::Errorf("binarylog: can't marshal record header: %v", err);
    }
  }
  if (base::Error err = writeEntry(*w_, entry)) {
    RotateIfDone();
    return base::Errorf("binarylog: can't marshal record: %v", err);
  }
  RotateIfDone();
  return {};
}

// Runs after failed writes too, since a failure may have been final. With a limit of 1000 bytes, a
// size of 999 keeps the file open and 1000 goes on to the flush.
void recordIOWriter::RotateIfDone() {
  if (base::Error final = w_->FinalError()) {
    Close(final);
    return;
  }
  if (static_cast<std::uint64_t>(w_->ApproximateSize()) < base::log::TheSettings().max_log_bytes.load()) return;
  // A refused flush that is not final leaves the file open, because closing would drop the records
  // still held.
  if (base::Error err = w_->Flush(); !err || w_->FinalError()) Close(err);
}

// HeldRecords must be read before w_ is reset. An earlier loss stays in lost_ until Flush takes
// it. filename_ is kept, so Filename still names the closed file.
void recordIOWriter::Close(const base::Error& err) {
  if (err && w_->HeldRecords() > 0 && !lost_) {
    lost_ = base::Errorf("binarylog: %d entries lost with %s: %w", w_->HeldRecords(), filename_, err);
  }
  w_.reset();
  sink_.reset();
  (void)f_->Sync();
  f_.reset();
}

base::Error recordIOWriter::Flush() {
  base::Error err;
  if (w_) {
    err = w_->Flush();
    // A file kept open past its size by a refused flush can close here. After another passing
    // refusal this is skipped, as RotateIfDone might only flush again.
    if (!err || w_->FinalError()) RotateIfDone();
  }
  // Goes before err, which it wraps if this call closed the file; the exchange makes each loss
  // reported once.
  if (base::Error lost = std::exchange(lost_, {})) return lost;
  return err;
}

base::Error tovraskWriter::WriteRecord(const BinaryLogEntry& header, const BinaryLogEntry& entry, base::TimePoint) {
  if (!w_) {
    b_ = std::make_unique<recordio::MemorySink>();
    w_ = recordio::NewWriter(*b_);
    if (base::Error err = writeEntry(*w_, header)) {
      return base::Errorf("binarylog: can't marshal record header: %v", err);
    }
  }
  if (base::Error err = writeEntry(*w_, entry)) return base::Errorf("binarylog: can't marshal record: %v", err);
  // Exactly 524288 bytes still waits; one more sends the batch, and a failure to send is returned
  // as this entry's error.
  if (w_->ApproximateSize() > kBatchBytes) return Flush();
  return {};
}

base::Error tovraskWriter::Flush() {
  if (!w_) return {};
  // On failure w_ and b_ stay, so a later call tries the same batch again.
  if (base::Error err = w_->Flush()) return base::Errorf("binarylog: can't flush recordio buffer: %v", err);
  const base::Bytes bytes = b_->Contents();
  w_.reset();
  b_.reset();
  file::logging::BinaryLogRecords records;
  records.set_log_severity(static_cast<int>(severity_));
  records.set_records(bytes.data(), bytes.size());
  google::protobuf::Any any;
  if (!any.PackFrom(records)) {
    return base::Errorf("binarylog: can't marshal binlog records: %v", base::Error("proto: cannot serialise"));
  }
  return sink_->Put(any, std::chrono::system_clock::now());
}

}  // namespace rpc::observability::records::binarylog
