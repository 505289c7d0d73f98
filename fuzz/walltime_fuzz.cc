// Feeds arbitrary bytes to the RFC 3339 and HTTP-date readers and checks that whatever they
// accept is written back in a form they read again as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/platform/walltime/walltime.h"

namespace walltime = cloud::platform::walltime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto t = walltime::ParseRFC3339(in)) {
    auto back = walltime::ParseRFC3339(walltime::FormatRFC3339Nano(*t));
    if (!back || *back != *t || back->OffsetSeconds() != t->OffsetSeconds()) std::abort();
  }
  if (auto t = walltime::ParseHTTPDate(in)) {
    auto back = walltime::ParseHTTPDate(walltime::FormatHTTPDate(*t));
    if (!back || *back != *t) std::abort();
  }
  return 0;
}
