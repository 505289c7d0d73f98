// The channel-options exchange of a client connection: the options frame the client sends as the
// last step of its handshake, the server's options frame it then awaits, and the server's later
// options frames, which the connection's reader hands over while calls run.
//
// A server options frame with a sequence number is applied only when the number is greater than
// the last one applied; what it sets (lame duck, label, failure-detection delay, payload-format
// ceiling, package-name and streaming rules) changes under the framed connection's mutex, the
// payload-format ceiling also atomically. Each options message lists by field number its own
// fields that carry secrets: the log lines leave those fields out, and a server's list of them
// arriving unencrypted on a secured connection is refused.
//
// sendClientOptions and awaitServerOptions run on the dial task; handleServerOptions on the dial
// task and later on the reader task, concurrently with calls.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/status/status.h"

namespace rpc {

class ConnectionFailureStatus;
class RPC_ClientChannelOptions;
class RPC_ServerChannelOptions;
class conn;
class netAddrConn;

// The optional extension of a client channel's balancer that adds its own fields to the client
// options of each new connection.
class ClientChannelOptionSetter {
 public:
  virtual ~ClientChannelOptionSetter() = default;
  virtual void SetClientChannelOptions(RPC_ClientChannelOptions& options) = 0;
};

// What the options exchange tells the client channel that owns a backend connection (the client
// channel implements it). Called on the dial or reader task, with no lock of the connections held.
class optionsChannel {
 public:
  virtual ~optionsChannel() = default;
  // The server of `nc` entered (true) or left lame duck; called only when the mode changed.
  virtual void duck(const netAddrConn* nc, bool lameduck) = 0;
  // The server at `addr` answered with a connection-failure notice; `flag` is always true here.
  virtual void setConnectionFailureStatus(const std::string& addr, bool flag,
                                          std::shared_ptr<const ConnectionFailureStatus> status) = 0;
  // The server's naming-service name for itself, for the status entry of `nc` (its SetOKAD).
  virtual void setOKAD(const netAddrConn* nc, const std::string& name) = 0;
};

// Builds and writes the client options frame of `c`: failure-detection delay `requestedFDD` with
// health-check version 4, the process's lower-case connection-monitor label, the highest payload
// format the compression options accept (4, 3, 2 or 1) and the streaming preference; then
// `balancer`'s own fields when it is not null. The frame carries the connection's next send
// sequence number (0 first). From wire version 7 on, with a security protocol in force, the frame
// is signed, and also encrypted unless the protocol is "local_cookie_auth". The write's status,
// null on success.
base::status::Status sendClientOptions(conn& c, base::Duration requestedFDD, ClientChannelOptionSetter* balancer);

// Reads the frame that follows the client options on `c`, the handshake's connection of `nc`, and
// applies it as the server's options (handleServerOptions). Fails (SERVER_ERROR unless the read
// error carries an RPC status of its own) when the read fails, when a connection-failure notice
// comes instead (handed to `channel` first, whatever the connection-failure opt-in says), when an
// options frame is unsigned although required, on any other frame type, and when the options do
// not decode or send secrets unencrypted. `channel` may be null (nothing told).
base::status::Status awaitServerOptions(netAddrConn& nc, conn& c, optionsChannel* channel);

// Decodes and applies one server options payload that arrived on `c`, the framed connection of
// `nc`, `encrypted` or not: recvServerOptions, then the payload-format ceiling (lowered to the
// server's when that is smaller; 1 when the server names none), the lame-duck mode passed to `nc`
// and, on a change, to `channel`, and the server's label to `channel`'s status entry. A payload
// that does not decode is logged at ERROR and changes nothing; options whose sequence number is
// not newer change nothing. Fails only with "sensitive options from server %s unencrypted".
base::status::Status handleServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted,
                                         optionsChannel* channel);

// The connection-failure notice in `payload`, with the fields that decode when not all do (the
// failure is logged at ERROR as "cannot unmarshal connection failure status: %v").
ConnectionFailureStatus decodeConnectionFailureStatus(base::ByteView payload);

// Applies `options` to `c` under its mutex and returns the server's label ("" for none, and for
// options whose sequence number is not newer than the last applied, which are ignored).
std::string recvServerOptions(conn& c, const RPC_ServerChannelOptions& options);

// The one-line text form of the options for log lines, without the fields their
// sensitive_options list. The options themselves are not changed.
std::string filterClientSensitiveOptionsStr(const RPC_ClientChannelOptions& options);
std::string filterServerSensitiveOptionsStr(const RPC_ServerChannelOptions& options);

}  // namespace rpc
