// Feeds arbitrary bytes to the raw message: parsing must keep them exactly, merging them onto
// themselves must give them twice, and the text form (fields or quoted bytes) must come out of
// any input, deeply nested groups and messages included, and be empty only for no bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/bytes.h"
#include "rpc/observability/util/protoraw/protoraw.h"

namespace protoraw = rpc::observability::util::protoraw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView in(data, size);
  const std::string_view text = base::AsString(in);
  protoraw::Message m;
  m.ParseFrom(in);
  if (m.SerializeAsString() != text) std::abort();
  const protoraw::Message copy = m;
  m.MergeFrom(copy);
  if (m.SerializeAsString() != std::string(text) + std::string(text)) std::abort();
  if (copy.String().empty() != (size == 0)) std::abort();
  return 0;
}
