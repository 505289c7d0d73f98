// rpcnet: the listening preference of the RPC framework, the option
// rpcnet_experimental_prefer_v6. PreferV6 reads from any thread.
#pragma once

namespace rpc::observability::policy::rpcnet {

// Declares rpcnet_experimental_prefer_v6. Start-up thread; once.
void Init();

// The option's value (false before Init).
bool PreferV6();

}  // namespace rpc::observability::policy::rpcnet
