// Conn: a byte stream to a peer, the shape that the secure-session-agent handshake and record
// layers read and write (a connected socket, or a record connection protecting one).
//
// Read and Write return a count beside an error, because a count of zero is not the end of the
// stream: a record connection that has consumed only a handshake record returns 0 bytes and no
// error. The end of the stream is base::kErrEOF, always given explicitly.
//
// One reader and one writer may work at the same time; Close, the addresses and the deadline
// setters may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/os/socket.h"

namespace cloud::transport::ssa::netconn {

// A read or write that passed its deadline.
inline constexpr base::Sentinel kErrTimeout{"i/o timeout"};
// Any use of a connection after Close.
inline constexpr base::Sentinel kErrClosed{"use of closed network connection"};

struct IoResult {
  std::size_t n = 0;  // bytes read or written, also when `err` is set
  base::Error err;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads up to buf.size() bytes into `buf`. base::kErrEOF once the peer has ended its side.
  virtual IoResult Read(std::span<std::uint8_t> buf) = 0;
  // Writes all of `data`, or fewer bytes and the error that stopped it.
  virtual IoResult Write(base::ByteView data) = 0;
  // Writes what the connection takes without waiting: the length of the prefix of `data` it
  // took, 0 when it would have to wait, has failed or is closed (a later Write reports why). A
  // connection that cannot write without waiting takes nothing.
  virtual std::size_t TryWrite(base::ByteView) { return 0; }
  // Ends the connection both ways; reads and writes blocked in it return, later ones fail with
  // kErrClosed.
  virtual base::Error Close() = 0;
  // "host:port" ("[host]:port" for IPv6), or the socket path of a local socket.
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // The operating-system socket (for route checks, QoS marks and TCP_INFO), or
  // base::os::kInvalidSocket for a connection that is no socket of its own. It stays valid while
  // the object lives, also after Close.
  virtual base::os::SocketHandle Fd() const { return base::os::kInvalidSocket; }
  // The point in (real) time after which reads, writes or both fail with kErrTimeout; nullopt
  // for none. It applies to the calls that begin after it is set; one already passed fails the
  // next call at once.
  virtual base::Error SetDeadline(std::optional<base::TimePoint> t) = 0;
  virtual base::Error SetReadDeadline(std::optional<base::TimePoint> t) = 0;
  virtual base::Error SetWriteDeadline(std::optional<base::TimePoint> t) = 0;
};

// A connection over the connected stream socket `fd`, which it owns (closed when the object
// goes). Writes never raise SIGPIPE.
std::unique_ptr<Conn> NewSocketConn(base::os::SocketHandle fd);

}  // namespace cloud::transport::ssa::netconn
