// The three sinks of a Log: record files on disk, batches for a remote sink, and nothing.
// Each has no lock; the Log's owner serialises calls.
#pragma once

#include <memory>
#include <string>

#include "base/log/log_file.h"
#include "rpc/observability/records/binarylog/binarylog.h"
#include "rpc/observability/records/recordio/recordio.h"

namespace rpc::observability::records::binarylog {

// Serialises `entry` and appends it as one record; a serialisation or record error is returned
// unchanged.
base::Error writeEntry(recordio::Writer& w, const BinaryLogEntry& entry);

// One series of record files for `severity`, made by base::log::Create in `dir` (empty: the log
// directories) readable by the owner alone, each starting with a header entry and closed once its
// size reaches the logging package's maximum file size; the next entry opens a new one, under a
// sequence suffix when the name of its second is taken.
//
// A file is closed only once everything written to it is in it: while its disk refuses the bytes
// the record writer holds, the file stays open past its size, later entries and every Flush try
// again, and Flush returns the refusal. A file whose record writer failed for good is closed at
// once; the next Flush returns what that lost.
class recordIOWriter final : public recordWriter {
 public:
  recordIOWriter(Severity severity, std::string dir) : severity_(severity), dir_(std::move(dir)) {}
  ~recordIOWriter() override;
  base::Error Flush() override;
  base::Error WriteRecord(const BinaryLogEntry& header, const BinaryLogEntry& entry, base::TimePoint t) override;
  std::string Filename() const override { return filename_; }

 private:
  // Closes the file when it has reached its size and everything it was given is in it, or when
  // its record writer failed for good.
  void RotateIfDone();
  // Persists and closes the file, noting in lost_ the entries that `err` kept out of it.
  void Close(const base::Error& err);

  Severity severity_;
  std::string dir_;
  std::string filename_;
  std::unique_ptr<base::log::LogFile> f_;
  std::unique_ptr<recordio::FileSink> sink_;
  std::unique_ptr<recordio::Writer> w_;
  // The entries a closed file did not take, for the next Flush to return; empty when none.
  base::Error lost_;
};

// Gathers entries into in-memory batches and hands a batch to the sink once it passes 512 KiB
// or on Flush, as a file.logging.BinaryLogRecords wrapped in an any-message.
class tovraskWriter final : public recordWriter {
 public:
  // The size after which an entry sends its batch.
  static constexpr std::int64_t kBatchBytes = 524288;

  tovraskWriter(std::unique_ptr<EnvSink> sink, Severity severity) : sink_(std::move(sink)), severity_(severity) {}
  base::Error Flush() override;
  base::Error WriteRecord(const BinaryLogEntry& header, const BinaryLogEntry& entry, base::TimePoint t) override;

 private:
  std::unique_ptr<EnvSink> sink_;
  Severity severity_;
  std::unique_ptr<recordio::MemorySink> b_;
  std::unique_ptr<recordio::Writer> w_;
};

class nullWriter final : public recordWriter {
 public:
  base::Error Flush() override { return {}; }
  base::Error WriteRecord(const BinaryLogEntry&, const BinaryLogEntry&, base::TimePoint) override { return {}; }
};

}  // namespace rpc::observability::records::binarylog
