// Feeds arbitrary text to the RPC policy options' list parsers (per-user limits, trusted proxy
// networks, proxy access lists, newer-stack targets): none may crash, and a text one accepts
// must read back, from what the value prints, to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rpc/observability/policy/streamingventrox/streamingventrox.h"
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"
#include "rpc/proxy_optin/proxy_acl.h"
#include "rpc/proxy_optin/zelrpc.h"

namespace {

// Set `text`; when accepted, setting what it prints gives the same print.
template <class V>
void RoundTrips(std::string_view text) {
  V first;
  if (first.Set(text)) return;
  V second;
  if (second.Set(first.String()) || second.String() != first.String()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrips<rpc::observability::policy::userconnectionlimitconfig::LimitMapValue>(text);
  RoundTrips<rpc::observability::policy::streamingventrox::CIDRListValue>(text);
  RoundTrips<rpc::ProxyInfo>(text);
  RoundTrips<rpc::ZelRPCTargetListValue>(text);
  return 0;
}
