// Start-up steps of the per-call hooks: they append behind the binary log's hooks, in this order.
#include "rpc/core/internal/startup_steps.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/start/pages.h"
#include "rpc/start/rpcz_handlers.h"
#include "rpc/wire/payload_size_hooks.h"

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
