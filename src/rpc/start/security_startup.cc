// Start-up step of the security layer: the three security tables, empty.
#include "rpc/conn/security.h"
#include "rpc/core/internal/startup_steps.h"

namespace rpc::internal {

void MakeSecurityRegistries() { MakeSecurityTables(); }

}  // namespace rpc::internal
