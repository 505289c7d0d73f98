// Feeds arbitrary bytes to the reading of the metadata server's token answer, which may fail
// with an error but must not crash, and a token it hands out has a value and an expiry ahead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/credentials/compute.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto now = cloud::platform::walltime::Time::Unix(1'700'000'000);
  auto token = cloud::auth::credentials::ParseComputeToken(std::string_view(reinterpret_cast<const char*>(data), size), now);
  if (token && (token->Value.empty() || token->Expiry <= now)) std::abort();
  return 0;
}
