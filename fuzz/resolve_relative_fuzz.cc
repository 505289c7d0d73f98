// Feeds arbitrary base URLs and references to halvaneapi::ResolveRelative: the input up to its
// first line break is the base, the rest the reference. Every input must give a URL or the
// "failed to parse" error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/transport/halvaneapi/halvaneapi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string_view base = nl == std::string_view::npos ? in : in.substr(0, nl);
  const std::string_view ref = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto got = cloud::transport::halvaneapi::ResolveRelative(base, ref);
  if (!got && !got.error().message().starts_with("failed to parse ")) std::abort();
  return 0;
}
