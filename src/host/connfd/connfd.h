// connfd: runs a function on the operating-system descriptor underneath a network connection,
// also when the connection is wrapped in other connection types (a tracing or metered wrapper
// around a TCP connection, say).
//
// A connection is a Conn. The socket connections (TCP, UDP, local sockets; SocketConn) own a
// descriptor; a wrapper makes the connection it wraps reachable through Wrapped(), or hides it
// by giving none. One Conn is used by one thread at a time.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/os/socket.h"
#include "base/result.h"

namespace host::connfd {

// What Conn::Fd() gives for a connection that owns no descriptor.
inline constexpr base::Sentinel kErrNoDescriptor{"connection owns no descriptor"};

class Conn {
 public:
  virtual ~Conn() = default;
  // The descriptor the connection owns; kErrNoDescriptor for one that owns none, or the error
  // that keeps it from being used (a closed socket).
  virtual base::Result<base::os::SocketHandle> Fd() const { return base::Fail(kErrNoDescriptor); }
  // The first connection that this one wraps and makes reachable, or nullptr.
  virtual const Conn* Wrapped() const { return nullptr; }
  // The name of the connection's type, as error texts show it.
  virtual std::string TypeName() const = 0;
};

// A socket connection that owns its descriptor and closes it when it goes.
class SocketConn final : public Conn {
 public:
  enum class Kind { kTCP, kUDP, kUnix };

  // Takes ownership of the socket `fd`.
  SocketConn(base::os::SocketHandle fd, Kind kind) : fd_(fd), kind_(kind) {}
  ~SocketConn() override;
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  // Closes the descriptor; later uses give "use of closed network connection".
  void Close();

  base::Result<base::os::SocketHandle> Fd() const override;
  std::string TypeName() const override;

 private:
  base::os::SocketHandle fd_;
  Kind kind_;
};

// Calls fn(descriptor) on the descriptor of `conn` or, when `conn` owns none, of the first
// connection reachable through Wrapped(), and gives fn's error. A socket's own error (a closed
// one) is given back without calling fn; when no descriptor is reachable, the error "cannot
// obtain fd from net.Conn of type <TypeName>" with the type of the last connection reached.
base::Error Apply(const Conn& conn, const std::function<base::Error(base::os::SocketHandle fd)>& fn);

}  // namespace host::connfd
