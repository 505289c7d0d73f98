// rpc::netAddrConn: a client channel's handle on one backend address. It holds the calls in
// flight to that address, the lock and state flags that decide whether new calls may use it and,
// once the handshake has succeeded, the framed connection whose reader task routes every incoming
// frame: responses to their calls' event queues, control frames to their handlers.
//
// Lock order: the backend connection's lock may be held while the channel's is taken, but close
// releases its own lock before it takes the channel's. Events reach calls only through their
// queues; the reader never waits for a call. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/status/status.h"
#include "rpc/active_map.h"
#include "rpc/conn.h"
#include "rpc/message.h"
#include "rpc/observability/stats/rpcstats/connstatus.h"

namespace rpc {

class Call;
class netAddrConn;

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
  // connection with no active call ("RPC Client is closing", in the background).
  bool lock();
  void unlock();
  // The read lock: the closing status (released) once closing, else a null status (held).
  base::status::Status rLock();
  void rUnlock();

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
  std::unique_ptr<ConnectionFailureStatus> takeConnectionFailureStatus();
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
  std::shared_ptr<conn> conn_;
  base::status::Status st_;
  bool isConnectionFailureStatus_ = false;
  std::unique_ptr<ConnectionFailureStatus> connectionFailureStatus_;
};

// "<nil rpc.netAddrConn>" for none, else nc->String().
std::string netAddrConnString(const netAddrConn* nc);

}  // namespace rpc
