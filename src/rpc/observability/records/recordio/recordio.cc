/*
 * Builds record writers: the options fill one writerOptions in turn, a later one overriding an
 * earlier one of its kind, and the result decides which writer class is made.
 */
#include "rpc/observability/records/recordio/recordio.h"

#include "base/panic.h"
#include "rpc/observability/records/recordiointernal/compressed_writer.h"
#include "rpc/observability/records/recordiointernal/writer.h"

namespace rpc::observability::records::recordio {

WriterOption WithMinSize(std::int64_t minSize) {
  return WriterOption([minSize](writerOptions& o) { o.minSize = minSize; });
}

WriterOption WithCompressor(std::shared_ptr<Compressor> c) {
  // Copies c instead of moving it, so the option can be applied again.
  return WriterOption([c = std::move(c)](writerOptions& o) { o.c = c; });
}

std::unique_ptr<Writer> NewWriter(Sink& sink, std::initializer_list<WriterOption> options) {
  writerOptions o;
  for (const WriterOption& option : options) option.apply(o);
  // Returns before the minSize check, so WithMinSize(-1) alone still gives a plain writer.
  if (!o.c) return std::make_unique<recordiointernal::Writer>(sink);
  if (o.minSize < 0) base::Panic("negative minSize");
  return std::make_unique<recordiointernal::CompressedWriter>(sink, o.minSize, std::move(o.c));
}

}  // namespace rpc::observability::records::recordio
