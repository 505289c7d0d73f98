#include "host/connfd/connfd.h"

#include <unistd.h>

#include "base/format.h"

namespace host::connfd {

SocketConn::~SocketConn() { Close(); }

void SocketConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Result<int> SocketConn::Fd() const {
  if (fd_ < 0) return base::Fail(base::Error("use of closed network connection"));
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

base::Error Apply(const Conn& conn, const std::function<base::Error(int fd)>& fn) {
  for (const Conn* at = &conn;; at = at->Wrapped()) {
    const base::Result<int> fd = at->Fd();
    if (fd) return fn(*fd);
    if (!base::Is(fd.error(), kErrNoDescriptor)) return fd.error();
    if (at->Wrapped() == nullptr) {
      return base::Errorf("cannot obtain fd from net.Conn of type %s", at->TypeName());
    }
  }
}

}  // namespace host::connfd
