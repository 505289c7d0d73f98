// Start-up step of health checking.
#include "rpc/conn/control_headers.h"
#include "rpc/core/internal/startup_steps.h"

namespace rpc::internal {

void BuildHealthCheckHeaders() { initPreAllocatedHeaders(); }

}  // namespace rpc::internal
