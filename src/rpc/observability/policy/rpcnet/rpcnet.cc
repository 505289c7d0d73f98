/*
 * Keeps one boolean option in a process-wide cell, which Init registers and PreferV6 reads.
 */
#include "rpc/observability/policy/rpcnet/rpcnet.h"

#include <mutex>

#include "base/flag/flag.h"

namespace rpc::observability::policy::rpcnet {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/policy/rpcnet.init";

// Built on first use and never deleted, so PreferV6 can be called before Init, and the address
// given to the registry stays valid until the process ends.
base::flag::Cell<bool>& PreferV6Cell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return *cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::flag::BoolVar(&PreferV6Cell(), kDeclarer, "rpcnet_experimental_prefer_v6", false,
                        "If true, rpcnet will prefer IPv6 when calling ListenOn.");
  });
}

bool PreferV6() { return PreferV6Cell().Load(); }

}  // namespace rpc::observability::policy::rpcnet
