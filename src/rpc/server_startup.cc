// Start-up step of the server side; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void RegisterServerStartup() {}

}  // namespace rpc::internal
