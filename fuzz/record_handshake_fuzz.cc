// Feeds arbitrary handshake-record contents to the reassembler of post-handshake messages:
//   record := length(1) content(length)
// After each record the reassembler either fails (and the input ends there, as the connection
// would) or stands ready for more; a key update it reports must have been the last message of
// its record, so no partial message may remain behind one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cloud/transport/ssa/record/internal/handshake.h"

namespace internal = cloud::transport::ssa::record::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  internal::HandshakeBuffer buffer(64);
  for (std::size_t at = 0; at < size;) {
    std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    base::ByteView record(data + at + 1, length);
    at += 1 + length;
    internal::KeyUpdate update = internal::KeyUpdate::kNone;
    if (buffer.Add(record, update)) {
      if (update != internal::KeyUpdate::kNone) std::abort();
      break;
    }
    if (update != internal::KeyUpdate::kNone && buffer.Partial()) std::abort();
  }
  return 0;
}
