// Record files: NewWriter makes a plain or a compressing record-file writer over a Sink.
//
//   recordio::FileSink sink(file);  // an open base::os::File
//   auto writer = recordio::NewWriter(sink);
//   writer->WriteRecord(base::AsBytes("entry"));
//   writer->Flush();
//
// Options are small objects applied in order: NewWriter(sink, {WithMinSize(4096),
// WithCompressor(c)}). Safe from any thread; each writer serves one user at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "rpc/observability/records/recordio/sink.h"
#include "rpc/observability/records/recordio/writer.h"
#include "rpc/observability/records/recordiointernal/limits.h"

namespace rpc::observability::records::recordio {

using recordiointernal::ErrRecordTooLarge;
using recordiointernal::MaxRecordSize;

// What the options of NewWriter fill.
struct writerOptions {
  std::int64_t minSize = 0;
  std::shared_ptr<Compressor> c;
};

// One option of NewWriter: an object with one operation that updates the option record.
class WriterOption {
 public:
  explicit WriterOption(std::function<void(writerOptions&)> apply) : apply_(std::move(apply)) {}
  void apply(writerOptions& options) const { apply_(options); }

 private:
  std::function<void(writerOptions&)> apply_;
};

// Gathered bytes after which the next write closes a compressed chunk (default 0).
WriterOption WithMinSize(std::int64_t minSize);
// Compresses gathered records into chunks of their own (default: none, a plain writer).
WriterOption WithCompressor(std::shared_ptr<Compressor> c);

// A plain writer, or with a compressor a compressing one; a compressor with a negative minSize
// ends the process with "negative minSize". REQUIRES: `sink` outlives the writer.
std::unique_ptr<Writer> NewWriter(Sink& sink, std::initializer_list<WriterOption> options = {});

}  // namespace rpc::observability::records::recordio
