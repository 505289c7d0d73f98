// rpcdefaults: the RPC runtime's default options, declared on the process-wide registry at
// start-up: whether a server honours the security level a client requests and whether clients
// send it, and the proxy destination override with its request-extension switch, whose defaults
// come from the environment variables RPC_PROXY_DEST_OVERRIDE and RPC_PROXY_HEADER_AS_EXTENSION,
// read once by Init. The accessors may be called from any thread.
#pragma once

#include "base/flag/cell.h"
#include "rpc/observability/policy/atomicflag/atomicflag.h"

namespace rpc::observability::policy::rpcdefaults {

// Reads the two variables and declares the four options. Start-up thread; once.
void Init();

// rpc_peer_use_requested_security_level (default true).
bool PeerUseRequestedSecurityLevel();
// rpc_send_requested_security_level (default false).
bool SendRequestedSecurityLevel();
// rpc_proxy_dest_override.
const atomicflag::StringValue& ProxyDestOverride();
// rpc_proxy_header_as_request_extension.
const atomicflag::BoolValue& ProxyHeaderAsRequestExtension();

}  // namespace rpc::observability::policy::rpcdefaults
