// What a call reads of the records it is linked to: its client channel, the framed connection a
// server call arrived on, and that connection's security object. Those records implement these
// interfaces; a call holds them by pointer and never owns a channel.
//
// Every operation may be called from any thread, with or without the call's lock held.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/call/call_option.h"

namespace rpc::observability::interceptors::intercept {
struct Interceptor;
}  // namespace rpc::observability::interceptors::intercept

namespace rpc {

// The client channel, as its calls see it.
class CallChannel {
 public:
  virtual ~CallChannel() = default;
  // The channel sends the caller's credentials with every call.
  virtual bool alwaysSendCreds() const = 0;
  // The user id an insecure dial runs as (0 for none).
  virtual std::uint64_t insecureDialUserID() const = 0;
  // The channel's backends are on this machine.
  virtual bool isLocal() const = 0;
  // The security protocol the channel asks for; empty when it names none.
  virtual const std::string& securityProtocol() const = 0;
  // The network its backends are dialled on ("tcp", "unix" ...).
  virtual const std::string& protocol() const = 0;
  // The channel's own interceptor hooks; none by default.
  virtual const observability::interceptors::intercept::Interceptor* interceptor() const { return nullptr; }
  // The channel is exempt from the outbound access check; not by default.
  virtual bool IsExempt() const { return false; }
  // The options every call on the channel runs before its own; none by default.
  virtual const CallOptions& defaultCallOpts() const {
    static const CallOptions none;
    return none;
  }
};

// The framed connection a server call arrived on.
class CallConn {
 public:
  virtual ~CallConn() = default;
  // The connection's local address, as text.
  virtual std::string LocalAddr() const = 0;
  // The connection came through the streaming access proxy.
  virtual bool StreamingVenTrox() const = 0;
};

// A connection's security object.
class CallAuthInfo {
 public:
  virtual ~CallAuthInfo() = default;
  // The name of the security protocol in force.
  virtual std::string Protocol() const = 0;
};

}  // namespace rpc
