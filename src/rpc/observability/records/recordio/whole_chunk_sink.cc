/*
 * Passes each write to the next sink, then follows only the bytes that sink accepted, alternating
 * between header and body. Its state lasts across writes, so a chunk may be split anywhere.
 */
#include "rpc/observability/records/recordio/whole_chunk_sink.h"

#include <algorithm>

namespace rpc::observability::records::recordio {

namespace internal = recordiointernal;

WriteResult WholeChunkSink::Write(base::ByteView bytes) {
  WriteResult r = next_.Write(bytes);
  // A failed write may still have taken some bytes, and those count too.
  Follow(bytes.first(std::min(r.n, bytes.size())));
  return r;
}

void WholeChunkSink::Follow(base::ByteView taken) {
  while (!taken.empty() && !lost_) {
    if (header_len_ < header_.size()) {
      const std::size_t n = std::min(header_.size() - header_len_, taken.size());
      std::copy_n(taken.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(header_len_));
      header_len_ += n;
      taken_ += static_cast<std::int64_t>(n);
      taken = taken.subspan(n);
      if (header_len_ < header_.size()) return;
      const auto length = internal::decodeBodyLength(header_);
      if (!length) {
        // Without a length the next header cannot be found, so whole_ stays at its last value.
        lost_ = true;
        return;
      }
      body_left_ = *length;
    } else {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, taken.size()));
      body_left_ -= n;
      taken_ += static_cast<std::int64_t>(n);
      taken = taken.subspan(n);
    }
    // Also reached straight after a header, so an empty body ends its chunk at once.
    if (body_left_ == 0) {
      whole_ = taken_;
      header_len_ = 0;
    }
  }
}

}  // namespace rpc::observability::records::recordio
