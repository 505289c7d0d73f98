/*
 * Ties one process-wide switch to its option and queues the start-up callback that may fix it off.
 */
#include "rpc/observability/faults/didorizive2/server/server.h"

#include <mutex>

#include "base/flag/flag.h"
#include "base/registry/registry.h"
#include "rpc/observability/faults/didorizive2/switch.h"

namespace rpc::observability::faults::didorizive2::server {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/faults/didorizive2/server.init";

}  // namespace

Switch& ServerSideSwitch() {
  static Switch s;
  return s;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Follow comes before the callback is registered: a switch with no option reads as off, and
    // the callback would then fix it off for good.
    ServerSideSwitch().Follow(base::flag::Bool(kDeclarer, "enable_didorizive2_server_side_injection", true,
                                               "Enable DIDOrizive2 server-side injection"));
    halvane::registry::RegisterInit([] { ServerSideSwitch().FixOffIfOptionOff(); });
  });
}

}  // namespace rpc::observability::faults::didorizive2::server
