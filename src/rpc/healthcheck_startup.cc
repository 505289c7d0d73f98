// Start-up step of health checking.
#include "rpc/control_headers.h"
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void BuildHealthCheckHeaders() { initPreAllocatedHeaders(); }

}  // namespace rpc::internal
