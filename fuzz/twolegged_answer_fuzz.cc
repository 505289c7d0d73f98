// Feeds arbitrary bytes to the reading of the two-legged flow's token answer (the first byte's
// low bit asks for the ID token), which may fail with an error but must not crash, nor hand out
// an empty ID token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/twolegged.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const bool use_id_token = (in.Byte() & 1) != 0;
  base::ByteView body = in.Rest();
  auto token = cloud::auth::Parse2LOAnswer(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                           cloud::platform::walltime::Time::Unix(1'700'000'000), use_id_token);
  if (token && use_id_token && token->Value.empty()) std::abort();
  return 0;
}
