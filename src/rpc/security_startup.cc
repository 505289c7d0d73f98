// Start-up step of the security layer: the three security tables, empty.
#include "rpc/internal/startup_steps.h"
#include "rpc/security.h"

namespace rpc::internal {

void MakeSecurityRegistries() { MakeSecurityTables(); }

}  // namespace rpc::internal
