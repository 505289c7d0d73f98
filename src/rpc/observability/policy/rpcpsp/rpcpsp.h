// rpcpsp: support for the PSP encryption-offload protocol on client connections, through a
// constructor that a PSP implementation registers. Without one, NewClientSupport fails and the
// dialler goes without PSP. The constructor is registered at start-up; any thread may ask.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/os/socket.h"
#include "base/result.h"

namespace rpc::observability::policy::rpcpsp {

// What a PSP implementation tells a client connection.
class ClientSupport {
 public:
  virtual ~ClientSupport() = default;
  // Whether a PSP route exists for the connection of socket `n`.
  virtual base::Result<bool> HasPSPRoute(base::os::SocketHandle n) const = 0;
};

// The PSP facts a dialled connection keeps.
struct ClientData {
  int PSPVersion = 0;
  std::shared_ptr<const ClientSupport> support;

  // Forwards to the support. REQUIRES: support is set.
  base::Result<bool> HasPSPRoute(base::os::SocketHandle n) const { return support->HasPSPRoute(n); }
  // As HasPSPRoute, false when it fails.
  bool CheckPSPRoute(base::os::SocketHandle n) const { return HasPSPRoute(n).value_or(false); }
};

using ClientSupportConstructor = std::function<base::Result<std::shared_ptr<const ClientSupport>>()>;

// Registers the constructor process-wide; an empty one removes it.
void RegisterClientSupportConstructor(ClientSupportConstructor make);

// What the registered constructor gives; "psp client support not registered" without one.
base::Result<std::shared_ptr<const ClientSupport>> NewClientSupport();

}  // namespace rpc::observability::policy::rpcpsp
