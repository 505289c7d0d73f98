// The split of a privacy-level frame's decrypted body into its header and payload, over arbitrary
// bytes: a split that succeeds gives two views that lie end to end within the input, behind the
// varint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rpc/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const base::ByteView input(data, size);
  auto parts = rpc::ParseMessageIntegrityPrivacy(input);
  if (!parts) return 0;
  const std::uint8_t* end = data + size;
  if (parts->header.data() < data || parts->header.data() + parts->header.size() != parts->payload.data() ||
      parts->payload.data() + parts->payload.size() != end || parts->header.data() - data > 10) {
    std::abort();
  }
  return 0;
}
