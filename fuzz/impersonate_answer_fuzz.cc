// Feeds arbitrary bytes to the readings of the IAM credentials service's answers (the first
// byte's low bit picks generateIdToken's over generateAccessToken's), which may fail with an
// error but must not crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/auth/credentials/impersonate/impersonate.h"
#include "fuzz/fuzz_input.h"

namespace impersonate = cloud::auth::credentials::impersonate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool id_token = (in.Byte() & 1) != 0;
  base::ByteView rest = in.Rest();
  const std::string_view body(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (id_token) {
    (void)impersonate::ParseIDTokenAnswer(body, cloud::platform::walltime::Time::Unix(1'700'000'000));
  } else {
    (void)impersonate::ParseAccessTokenAnswer(body);
  }
  return 0;
}
