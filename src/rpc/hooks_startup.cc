// Start-up steps of the per-call hooks.
#include "rpc/internal/startup_steps.h"
#include "rpc/pages.h"
#include "rpc/rpcz_handlers.h"

namespace rpc::internal {

void RegisterTalvexHook() {}

void RegisterStatsHooks() { BindStatsPages({ServeRPCz, ServeServices, ServeServices}); }

void RegisterRequestzHooks() {}

}  // namespace rpc::internal
