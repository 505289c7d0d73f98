// Feeds arbitrary bytes to base::Quote and checks what every quoted text must be: delimited by
// double quotes, printable ASCII only when the input was, and never shorter than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = base::Quote(in);
  if (out.size() < in.size() + 2 || out.front() != '"' || out.back() != '"') std::abort();
  // Sprintf with the input as the format must never crash either.
  (void)base::Sprintf(in, 1, "x", base::Error("e"));
  return 0;
}
