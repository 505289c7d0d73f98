/*
 * Finds the descriptor under a chain of connections by asking each for Fd() and following
 * Wrapped() as long as the answer is kErrNoDescriptor.
 */
#include "host/connfd/connfd.h"

#include "base/format.h"

namespace host::connfd {

SocketConn::~SocketConn() { Close(); }

void SocketConn::Close() {
  if (fd_ != base::os::kInvalidSocket) (void)base::os::CloseSocket(fd_);
  // Makes a second Close(), such as the destructor's, do nothing; otherwise it could close a
  // descriptor number the system has since reused.
  fd_ = base::os::kInvalidSocket;
}

base::Result<base::os::SocketHandle> SocketConn::Fd() const {
  if (fd_ == base::os::kInvalidSocket) return base::Fail(base::Error("use of closed network connection"));
  return fd_;
}

std::string SocketConn::TypeName() const {
  switch (kind_) {
    case Kind::kTCP: return "*net.TCPConn";
    case Kind::kUDP: return "*net.UDPConn";
    case Kind::kUnix: return "*net.UnixConn";
  }
  return "*net.Conn";
}

base::Error Apply(const Conn& conn, const std::function<base::Error(base::os::SocketHandle fd)>& fn) {
  for (const Conn* at = &conn;; at = at->Wrapped()) {
    const base::Result<base::os::SocketHandle> fd = at->Fd();
    if (fd) return fn(*fd);
    // Any other error, such as a closed socket's, ends the walk.
    if (!base::Is(fd.error(), kErrNoDescriptor)) return fd.error();
    if (at->Wrapped() == nullptr) {
      return base::Errorf("cannot obtain fd from net.Conn of type %s", at->TypeName());
    }
  }
}

}  // namespace host::connfd
