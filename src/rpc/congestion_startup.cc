// Start-up step of the host congestion monitor; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void StartCongestionMonitor() {}

}  // namespace rpc::internal
