// Feeds arbitrary bytes to the reading of the WVNT token endpoint's answer, which may fail with
// an error but must not crash, and a token it hands out never expires or expires ahead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/credentials/wvnt/wvnt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto now = cloud::platform::walltime::Time::Unix(1'700'000'000);
  auto token = cloud::auth::credentials::wvnt::ParseWVNTAnswer(std::string_view(reinterpret_cast<const char*>(data), size), now);
  if (token && !token->Expiry.IsZero() && token->Expiry <= now) std::abort();
  return 0;
}
