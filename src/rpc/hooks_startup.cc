// Start-up steps of the per-call hooks; empty until they are built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void RegisterTalvexHook() {}
void RegisterStatsHooks() {}
void RegisterRequestzHooks() {}

}  // namespace rpc::internal
