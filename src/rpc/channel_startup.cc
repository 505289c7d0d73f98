// Start-up step of the client channel.
#include "halvane/registry/registry.h"
#include "rpc/default_subsetter.h"
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void RegisterSubsettingStartup() { halvane::registry::RegisterInit(checkSubsettingAlgorithm); }

}  // namespace rpc::internal
