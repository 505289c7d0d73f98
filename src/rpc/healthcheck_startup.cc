// Start-up step of health checking; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void BuildHealthCheckHeaders() {}

}  // namespace rpc::internal
