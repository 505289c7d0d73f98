// The proxy header a client call carries in its request extensions when the process asks for it
// (rpc_proxy_header_as_request_extension): where the call goes, for which target, from which user
// and build, and in which traffic class.
#pragma once

#include <string>

#include "host/netqos/netqos.h"

namespace rpc {

class RPC_Request;

// Stores the ProxyHeader in `req`'s request extensions (made when it has none): `proxyDest` and
// `originalTarget` as given, the process's user (currentUserName), the build target and change
// number of this executable, and the traffic class of `qos`.
void addProxyHeader(RPC_Request& req, const std::string& proxyDest, const std::string& originalTarget,
                    host::netqos::Class qos);

// The name of the user the process runs as; when the user database has none, logs "Failed to get
// current user: %v" at ERROR and gives "__UNKNOWN_USER__".
std::string currentUserName();

}  // namespace rpc
