// Feeds arbitrary bytes to the image-load parser and splits the device path of what parses.
#include <cstddef>
#include <cstdint>

#include "attestation/internal/image_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto load = attestation::internal::ParseEFIImageLoad(base::ByteView(data, size));
  if (load) (void)load->DevicePath();
  return 0;
}
