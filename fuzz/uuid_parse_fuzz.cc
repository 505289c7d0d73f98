// Feeds arbitrary texts to the UUID reader and checks that whatever it accepts is written back
// in the 36-character form, which it reads again as the same UUID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/transport/uuid/uuid.h"

namespace uuid = cloud::transport::uuid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto u = uuid::Parse(in);
  if (!u) return 0;
  const std::string text = u->String();
  if (text.size() != 36) std::abort();
  auto back = uuid::Parse(text);
  if (!back || *back != *u) std::abort();
  return 0;
}
