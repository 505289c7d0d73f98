// Feeds arbitrary bytes to the readings every token flow shares: the members of a JSON answer
// kept as a token's metadata, and the expiry of an "expires_in" (the input's first 8 bytes, as a
// little-endian signed count). A negative lifetime must be refused and a positive one must lie
// ahead of the time it is counted from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cloud/auth/token_response.h"
#include "fuzz/fuzz_input.h"

namespace walltime = cloud::platform::walltime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{in.Byte()} << (8 * i);
  std::int64_t seconds;
  std::memcpy(&seconds, &bits, sizeof seconds);
  const walltime::Time now = walltime::Time::Unix(1'700'000'000);
  auto expiry = cloud::auth::ExpiryFromExpiresIn(now, seconds);
  if (seconds < 0 && expiry) std::abort();
  if (seconds == 0 && (!expiry || *expiry)) std::abort();
  if (seconds > 0 && (!expiry || !*expiry || **expiry <= now)) std::abort();

  base::ByteView rest = in.Rest();
  (void)cloud::auth::MetadataFromJSON(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  return 0;
}
