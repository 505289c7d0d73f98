// Start-up step of the client channel.
#include "base/registry/registry.h"
#include "rpc/client/default_subsetter.h"
#include "rpc/core/internal/startup_steps.h"

namespace rpc::internal {

void RegisterSubsettingStartup() { halvane::registry::RegisterInit(checkSubsettingAlgorithm); }

}  // namespace rpc::internal
