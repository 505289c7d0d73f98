// Start-up step of the call context; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void MakeContextValueRegistries() {}

}  // namespace rpc::internal
