// Feeds arbitrary bytes to the reading of the Secure Token Server's answer, which may fail with
// an error but must not crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/auth/credentials/stsexchange/stsexchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)cloud::auth::credentials::stsexchange::ParseTokenResponse(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
