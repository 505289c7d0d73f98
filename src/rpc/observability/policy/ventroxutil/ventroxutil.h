// ventroxutil: which roles the RPC framework accepts as the company-wide access proxy, the
// option ventrox_roles (by default the proxy's role groups, host/ventroxgroups). Roles reads
// from any thread.
#pragma once

#include <string>
#include <vector>

namespace rpc::observability::policy::ventroxutil {

// Declares ventrox_roles. Start-up thread; once.
void Init();

// The option's roles (empty when disabled).
std::vector<std::string> Roles();

}  // namespace rpc::observability::policy::ventroxutil
