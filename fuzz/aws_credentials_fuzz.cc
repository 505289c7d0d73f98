// Feeds arbitrary bytes to the reading of the AWS metadata service's credentials answer (and of
// a caller's credentials text), which may fail with an error but must not crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/auth/credentials/externalaccount/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)cloud::auth::credentials::externalaccount::ParseAwsSecurityCredentials(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
