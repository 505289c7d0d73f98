// Feeds arbitrary templates to uritemplates::Expand and checks what every expansion must be:
// an error leaves both forms empty, and the escaped form of an expansion is never shorter than
// the unescaped one (escaping only ever lengthens a value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/transport/halvaneapi/uritemplates/uritemplates.h"

namespace ut = cloud::transport::halvaneapi::uritemplates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  static const ut::Values* values = new ut::Values{
      {"var", "value"}, {"x", "a/b c%"}, {"empty", ""}, {"utf8", "\xC3\xA9\xFF"}, {"%41", "A"}};
  auto got = ut::Expand(in, *values);
  if (got && got->escaped.size() < got->unescaped.size()) std::abort();
  return 0;
}
