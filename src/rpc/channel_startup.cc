// Start-up step of the client channel; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void RegisterSubsettingStartup() {}

}  // namespace rpc::internal
