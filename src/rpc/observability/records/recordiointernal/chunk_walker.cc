/*
 * Parses a chunk stream piece by piece, collecting a header and then hashing body bytes as they
 * arrive, and moves the whole-chunk mark only when the hash agrees. State carries over between
 * calls, so pieces may split a chunk anywhere.
 */
#include "rpc/observability/records/recordiointernal/chunk_walker.h"

#include <algorithm>

namespace rpc::observability::records::recordiointernal {

bool ChunkWalker::Feed(base::ByteView bytes) {
  while (!bytes.empty() && !ended_) {
    if (header_len_ < header_.size()) {
      const std::size_t n = std::min(header_.size() - header_len_, bytes.size());
      std::copy_n(bytes.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(header_len_));
      header_len_ += n;
      walked_ += n;
      bytes = bytes.subspan(n);
      if (header_len_ < header_.size()) break;
      const auto header = decodeHeader(header_);
      if (!header) {
        ended_ = true;
        break;
      }
      body_left_ = header->length;
      checksum_ = header->checksum;
      // Restarts the hash, so earlier chunks do not affect this body's sum.
      body_ = util::hash::Hash32Stream(kChecksumSeed);
    } else {
      const std::size_t n = std::min<std::size_t>(body_left_, bytes.size());
      body_.Add(bytes.first(n));
      body_left_ -= static_cast<std::uint32_t>(n);
      walked_ += n;
      bytes = bytes.subspan(n);
    }
    // A zero-length body skips this and is checked in the same pass as its header.
    if (body_left_ > 0) continue;
    if (util::hash::HashTo32(body_.Sum()) != checksum_) {
      ended_ = true;
      break;
    }
    whole_ = walked_;
    header_len_ = 0;
  }
  return !ended_;
}

}  // namespace rpc::observability::records::recordiointernal
