// Feeds arbitrary texts to the CRC wire form's decoder: whatever it accepts must be the one
// text that the encoder writes for the value (padded standard Base64 of 4 bytes), so no two
// texts stand for one CRC; and the encoder's text for the input's first 4 bytes is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/storage/internal/reader.h"

namespace internal = cloud::storage::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = internal::decodeUint32(in);
  if (v) {
    if (internal::encodeUint32(*v) != in) std::abort();
    return 0;
  }
  if (size >= 4) {
    const std::uint32_t u = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                            std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]};
    auto back = internal::decodeUint32(internal::encodeUint32(u));
    if (!back || *back != u) std::abort();
  }
  return 0;
}
