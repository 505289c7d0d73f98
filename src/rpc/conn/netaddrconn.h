// rpc::netAddrConn: a client channel's handle on one backend address. It holds the calls in
// flight to that address, the lock and state flags that decide whether new calls may use it and,
// once the handshake has succeeded, the framed connection whose reader task routes every incoming
// frame: responses to their calls' event queues, control frames to their handlers.
//
// Lock order: the backend connection's lock may be held while the channel's is taken, but close
// releases its own lock before it takes the channel's. Events reach calls only through their
// queues; the reader never waits for a call, though the queue of a waiting bidirectional stream
// call has the reader hand a response to the stream itself (the client call path's wait),
// taking the call's and the stream's locks for that. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/status/status.h"
#include "rpc/conn/conn.h"
#include "rpc/core/active_map.h"
#include "rpc/observability/policy/rpcpsp/rpcpsp.h"
#include "rpc/observability/stats/rpcstats/connstatus.h"
#include "rpc/wire/message.h"

namespace rpc::observability::interceptors::intercept {
class Params;
}  // namespace rpc::observability::interceptors::intercept

namespace rpc {

class Call;
class ClientChannelOptionSetter;
class ConnectionFailureStatus;
class optionsChannel;
class netAddrConn;

// A channel's way of opening the socket to a backend: (network, address, QoS class) -> socket.
using NetDialFunc = std::function<base::Result<std::unique_ptr<cloud::transport::ssa::netconn::Conn>>(
    const std::string& network, const std::string& address, std::uint8_t qos)>;

// What a backend connection uses of its client channel.
class ncChannel {
 public:
  virtual ~ncChannel() = default;
  // Takes the channel's lock; false (and no lock) once the channel is closing.
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  virtual std::string target() const = 0;
  // The following run under the channel's lock.
  // Appends a line to the channel's event trace, when it keeps one.
  virtual void eventTrace(std::string_view line) = 0;
  // Whether the channel's entry for `addr` still points to `nc`.
  virtual bool addressEntryIs(const std::string& addr, const netAddrConn* nc) = 0;
  virtual void disconnect(const std::string& addr, bool mayRedial) = 0;
  virtual void removeDraining(const std::string& addr) = 0;
  // What the dial task reads of the channel: its dial operation (empty for the plain TCP dial),
  // QoS class, whether backends may offer PSP, and the failure-detection delay it asks for.
  virtual NetDialFunc dialFunc() const = 0;
  virtual std::uint8_t qos() const = 0;
  virtual bool allowPSP() const = 0;
  virtual base::Duration requestedFDD() const = 0;
  // The ceiling of the backends' bandwidth-delay estimates, 0 for none. Under the channel's lock.
  virtual std::uint64_t maxBdpEstimate() const = 0;
  // The balancer's own part of the client options, when it offers one; else null.
  virtual ClientChannelOptionSetter* optionSetter() = 0;
  // Where the options exchange and the handshake report the server's lame duck, name and
  // connection-failure notices; may be null.
  virtual optionsChannel* optionsReports() = 0;
  // Each of these takes the channel's lock itself: the protocol the security handshake chose;
  // `nc` finished its handshake.
  virtual void setNextProtocol(std::string protocol) = 0;
  virtual void up(const netAddrConn* nc) = 0;
};

// The handlers of the connection's control frames that other parts of the runtime provide: the
// options exchange and the connection-failure hook. Health checks and bandwidth pings are the
// framed connection's own.
class ncControl {
 public:
  virtual ~ncControl() = default;
  // A CHANNEL_OPTIONS frame's payload, read by the reader of `nc` on its framed connection `c`
  // (see handleServerOptions in conn_options.h); a failure is not acted on.
  virtual void handleServerOptions(netAddrConn& nc, conn& c, base::ByteView payload, bool encrypted) = 0;
  // The client connection-failure hook, run as a notice arrives.
  virtual void connectionFailureHook(conn& c, const ConnectionFailureStatus& notice) = 0;
};

// What the channel gives a backend connection's dial task (dial.cc).
struct ncDialSettings {
  std::string protocol = "tcp";  // the network given to the dial operation
  base::Duration delay{0};       // waited before dialing
  base::Duration timeout{0};     // the whole handshake's time-out
  std::string security{};        // the security protocol's name, empty for none
  // Settings of the security library handed to the handshake; may be null, else they outlive it.
  const google::protobuf::Message* serverAuthorizationPolicy = nullptr;
  const google::protobuf::Message* secureWrapperCryptoOptions = nullptr;
  // The clock of the delay, the connection tag and the framed connection.
  std::shared_ptr<const base::Clock> clock = base::RealClock();
};

class netAddrConn final : public observability::stats::rpcstats::ActiveCounter,
                          public std::enable_shared_from_this<netAddrConn> {
 public:
  using ClientConnStatus = observability::stats::rpcstats::ClientConnStatus;

  // `status` and `control` may be null (no marks kept; options frames and notices' hooks
  // ignored). The backend connection becomes the status entry's active-call counter, which it
  // detaches at close. `cc` must outlive the backend connection. Counted in the live-object
  // profile "rpc.netAddrConn" until it closes.
  static std::shared_ptr<netAddrConn> make(ncChannel& cc, std::string addr, std::shared_ptr<ClientConnStatus> status,
                                           std::shared_ptr<ncControl> control);
  ~netAddrConn();
  netAddrConn(const netAddrConn&) = delete;
  netAddrConn& operator=(const netAddrConn&) = delete;

  // The write lock: false (released) once closing. unlock starts the closing of a drained
  // connection with no active call ("RPC Client is closing", in the background); without a
  // thread for that, it shuts the connection's socket so that the reader closes it.
  bool lock();
  void unlock();
  // The read lock: the closing status (released) once closing, else a null status (held).
  base::status::Status rLock();
  void rUnlock();

  // The dial task (dial.cc): waits `s.delay` (nothing more when the connection closed
  // meanwhile), runs one handshake within `s.timeout`, then installs the framed connection, tells
  // the channel it is up and starts its health checker and reader task on this thread; a failed
  // handshake closes the backend connection with its status. Runs until the reader ends.
  void dialer(const ncDialSettings& s);
  // The handshake proper: the framed connection ready for calls, or the failure as an RPC
  // status. Nothing of it remains on a failure: the socket is closed.
  base::Result<std::shared_ptr<conn>> dial(const ncDialSettings& s);

  // Installs the framed connection a successful handshake made and marks the connection dialled.
  // REQUIRES: the write lock.
  void install(std::shared_ptr<conn> c);
  // Files `call` under `id`. The caller holds the read lock, so a closing connection takes none.
  void addCall(std::uint64_t id, std::shared_ptr<Call> call);
  // Removes the call when its id maps to this very call; the last call to leave a draining
  // connection closes it. Whether it was removed.
  bool removeCall(std::uint64_t id, const Call* call);
  // The calls in flight (ActiveCounter); read without the lock.
  std::int64_t ActiveCount() override { return active_.Count(); }

  // Writes `call`'s request on this backend (the channel set call->nc to it): files the call in
  // the active-call table, settles its security and peer, runs the outbound access check and the
  // interceptor send hooks, and writes the frame. The status the call fails with, or none; a
  // call that is not fail-fast keeps its request for a resend. Takes the call's lock.
  base::status::Status sendRPC(const std::shared_ptr<Call>& call,
                               const observability::interceptors::intercept::Params& params);
  // Follows the server's lame-duck option; whether the mode changed.
  bool duck(bool mode);
  // Closes once no call is active ("RPC Client is closing").
  void drain();
  // Fails every call in flight with one kind-2 event carrying the status (the failure the
  // connection's health checker found takes its place) and tells the channel. Later calls change
  // nothing.
  void close(base::status::Status st);
  // The reader task of `c` (the installed framed connection): runs until a read fails or a
  // connection-failure notice arrives, then closes the backend connection.
  void reader(std::shared_ptr<conn> c);

  // "rpc.netAddrConn(<addr>)", with ", <target>" when the address is not the channel's target.
  std::string String() const;

  const std::string& addr() const { return addr_; }
  // The installed framed connection, or null.
  std::shared_ptr<conn> connection() const;
  bool isConnectionFailureStatus() const;
  // Whether the dialer asked for a privacy boost on this connection.
  bool privacyBoosted() const;
  std::unique_ptr<ConnectionFailureStatus> takeConnectionFailureStatus();
  // The wait the server's connection-failure notice asks for (connectionFailureBackoff), kept
  // after the notice is taken; none without a notice or when the notice asks for none.
  std::optional<base::Duration> connectionFailureBackoff() const;
  bool lameduck() const;
  bool draining() const;
  // The closing status, or a null one while open.
  base::status::Status closingStatus() const;

 private:
  netAddrConn(ncChannel& cc, std::string addr, std::shared_ptr<ClientConnStatus> status,
              std::shared_ptr<ncControl> control);
  // Handles one control frame; false when the reader must stop.
  bool handleControl(conn& c, std::int32_t type, MessagePtr& m);

  ncChannel& cc_;
  const std::string addr_;
  const std::shared_ptr<ClientConnStatus> status_;
  const std::shared_ptr<ncControl> control_;
  ActiveMap active_;

  mutable std::shared_mutex mu_;
  bool draining_ = false;  // guarded by mu_, like the fields below
  bool drained_ = false;
  bool closing_ = false;
  bool dialed_ = false;
  bool lameduck_ = false;
  bool privacyBoosted_ = false;
  // The PSP facts of the dialled connection; written by the dial task before install.
  std::optional<observability::policy::rpcpsp::ClientData> pspClientData_;
  std::shared_ptr<conn> conn_;
  base::status::Status st_;
  bool isConnectionFailureStatus_ = false;
  std::unique_ptr<ConnectionFailureStatus> connectionFailureStatus_;
  std::optional<base::Duration> noticeBackoff_;
};

// "<nil rpc.netAddrConn>" for none, else nc->String().
std::string netAddrConnString(const netAddrConn* nc);

}  // namespace rpc
