// Start-up steps of the per-call hooks: they append behind the binary log's hooks, in this order.
#include "rpc/call_hooks.h"
#include "rpc/internal/startup_steps.h"
#include "rpc/pages.h"
#include "rpc/payload_size_hooks.h"
#include "rpc/rpcz_handlers.h"

namespace rpc::internal {

void RegisterTalvexHook() { AppendCallHook(talvexRPCHook); }

void RegisterStatsHooks() {
  BindStatsPages({ServeRPCz, ServeServices, ServeServices});
  AppendCallHook(monitorsHook);
  AppendCallHook(skiroHook);
  AppendCallHook(rpczHook);
}

void RegisterRequestzHooks() {
  AppendCallHook(requestzHook);
  AppendPayloadSizeHook(requestzSizeHook);
}

}  // namespace rpc::internal
