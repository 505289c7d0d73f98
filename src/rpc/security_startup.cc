// Start-up step of the security layer; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void MakeSecurityRegistries() {}

}  // namespace rpc::internal
