/*
 * Delivers a writer's bytes to a file, looping until all are written or an error stops it, or
 * appends them to memory in one step.
 */
#include "rpc/observability/records/recordio/sink.h"

#include "base/format.h"
#include "base/io.h"

namespace rpc::observability::records::recordio {

WriteResult FileSink::Write(base::ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const base::Result<std::size_t> n = file_.Write(bytes.data() + done, bytes.size() - done);
    if (!n) return {done, base::Errorf("write record file: %w", n.error())};
    // A write that takes nothing would otherwise repeat forever.
    if (*n == 0) return {done, base::kErrShortWrite};
    done += *n;
  }
  return {done, {}};
}

WriteResult MemorySink::Write(base::ByteView bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return {bytes.size(), {}};
}

}  // namespace rpc::observability::records::recordio
