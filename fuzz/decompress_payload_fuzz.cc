// Feeds arbitrary payloads to rpc::decompressPayload in every format: a format byte (0 to 5, 5
// standing for the numbers no peer may use), the 32-bit header size it is sent with, then the
// payload. With the decoded-payload ceiling at 1 MiB, nothing may crash, a success may not pass the
// ceiling, and the decompression buffer may not grow past what the ceiling allows (a pooled class
// rounds it up to at most 2 MiB).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/status/init.h"
#include "fuzz/fuzz_input.h"
#include "rpc/core/payload_ceiling.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/message.h"
#include "rpc/wire/payload_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCeiling = 1 << 20;
  static const bool initialized = [] {
    base::status::Init();
    rpc::rpcstatus::Init();
    rpc::SetDecodedPayloadCeilingForTest(kCeiling);
    return true;
  }();
  (void)initialized;

  fuzz::FuzzInput in(data, size);
  const std::int32_t format = in.Byte() % 6;
  std::int64_t declared = 0;
  for (int i = 0; i < 4; ++i) declared |= std::int64_t{in.Byte()} << (8 * i);
  rpc::message m;
  m.pay = in.Rest();
  const base::Error err = rpc::decompressPayload(format, m, declared);
  if (err.ok() && format != 0 && m.pay.size() > kCeiling) std::abort();
  if (m.zbuf != nullptr && m.zbuf->capacity() > 2 * kCeiling) std::abort();
  return 0;
}
