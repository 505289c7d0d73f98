// Feeds arbitrary bytes to the reading of the three-legged flow's token answer: a status (two
// bytes), a Content-Type (a chunk), then the body. It may fail with an error but must not crash,
// and a token it hands out comes from a 2xx answer and has a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/auth/oauth3lo.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  cloud::platform::http::Response resp;
  resp.status_code = in.Byte();
  resp.status_code |= in.Byte() << 8;
  resp.header.Set("Content-Type", in.ChunkText());
  base::ByteView body = in.Rest();
  auto answer =
      cloud::auth::Parse3LOAnswer(resp, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                  cloud::platform::walltime::Time::Unix(1'700'000'000));
  if (answer && (resp.status_code < 200 || resp.status_code > 299 || answer->token.Value.empty())) std::abort();
  return 0;
}
