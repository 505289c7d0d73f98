// Start-up step of payload compression; empty until it is built.
#include "rpc/internal/startup_steps.h"

namespace rpc::internal {

void MakeZstdCodecs() {}

}  // namespace rpc::internal
