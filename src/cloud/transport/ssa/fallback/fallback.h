// What a secured connection made through the secure session agent hands back, the shape of the
// agent's transport credentials, and the shape of the handshake a caller supplies for when the
// agent cannot be used.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/transport/ssa/netconn/netconn.h"

namespace cloud::transport::ssa::fallback {

// What a handshake learnt of the session, as the RPC layer sees it.
class AuthInfo {
 public:
  virtual ~AuthInfo() = default;
  virtual std::string AuthType() const = 0;
};

// A finished handshake: the secured connection and what the session is.
struct HandshakeResult {
  std::unique_ptr<netconn::Conn> conn;
  std::shared_ptr<const AuthInfo> auth_info;
};

// The protocol information of transport credentials.
struct ProtocolInfo {
  std::string ProtocolVersion;
  std::string SecurityProtocol;
  std::string SecurityVersion;
  std::string ServerName;
};

// Transport credentials whose handshakes go through the secure session agent (either protocol
// generation), in the shape of the RPC layer's transport credentials.
class TransportCredentials {
 public:
  virtual ~TransportCredentials() = default;
  // The client handshake over `conn` to `authority` ("host:port" or a host).
  virtual base::Result<HandshakeResult> ClientHandshake(const base::ContextPtr& ctx, const std::string& authority,
                                                        std::unique_ptr<netconn::Conn> conn) = 0;
  virtual base::Result<HandshakeResult> ServerHandshake(std::unique_ptr<netconn::Conn> conn) = 0;
  virtual ProtocolInfo Info() const = 0;
  virtual std::unique_ptr<TransportCredentials> Clone() const = 0;
  // Never fails.
  virtual void OverrideServerName(const std::string& name) = 0;
};

// The fallback of a client handshake: called with the caller's context, the authority the caller
// asked for (port included), the raw connection and the error that made the agent path fail.
using ClientHandshake = std::function<base::Result<HandshakeResult>(
    const base::ContextPtr& ctx, const std::string& authority, std::unique_ptr<netconn::Conn> conn, base::Error err)>;

}  // namespace cloud::transport::ssa::fallback
