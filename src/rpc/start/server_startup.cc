// Start-up step of the server side: the machine owner's lookup joins the full start-up routine.
#include "base/registry/registry.h"
#include "rpc/core/internal/startup_steps.h"
#include "rpc/server/machine_owner.h"
#include "security/hvkt/hvkt.h"

namespace rpc::internal {

void RegisterServerStartup() {
  halvane::registry::RegisterInit([] { lookupMachineOwner(security::hvkt::PathSpec{}); });
}

}  // namespace rpc::internal
