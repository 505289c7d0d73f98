// Feeds arbitrary text to the newer-stack rollout parser: it may refuse, never crash, and every
// target it takes is a valid target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rpc/proxy_optin/zelrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto targets = rpc::ParseHardcodedZelRPCConfig(text);
  if (!targets) return 0;
  for (const std::string& t : *targets) {
    if (!rpc::IsValidHXRVTarget(t) && !rpc::IsValidHXRVTargetWithNotPrefix(t)) std::abort();
  }
  return 0;
}
