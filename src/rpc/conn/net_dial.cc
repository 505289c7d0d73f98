/*
 * Opens blocking stream connections for the two kinds of address netDial takes, a local socket
 * path or a host and port. netDial picks the helper by network name, and both helpers go through
 * Connect, which yields either a connected handle or an error with its handle already closed.
 * Errors gain context on the way up: the helpers name the failing step, then netDial wraps the
 * result once with the network and address. No state is shared between calls.
 */
#include "rpc/conn/net_dial.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/os/socket.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;
namespace os = base::os;

base::Error OpError(const std::string& network, const std::string& address, base::Error cause) {
  auto detail = std::make_shared<netOpError>();
  detail->op = "dial";
  detail->net = network;
  detail->addr = address;
  std::string text = base::Sprintf("dial %s %s: %v", network, address, cause);
  return base::Error::WithDetail(std::move(text), std::move(detail), std::move(cause));
}

base::Error Errno(std::string_view call, os::SocketError err) {
  base::Error cause = err.ToError();
  std::string text = base::Sprintf("%s: %v", call, cause);
  return base::Error::Wrap(std::move(text), std::move(cause));
}

// Connects a new stream socket of the address's family to `address`.
os::SocketResult<os::SocketHandle> Connect(const os::SocketAddress& address) {
  const os::SocketResult<os::SocketHandle> fd = os::OpenSocket(address.family(), os::SocketType::kStream);
  if (!fd) return fd;
  os::SocketError err;
  do {
    err = os::Connect(*fd, address);
  } while (err.Is(os::SocketErrc::kInterrupted));
  // The handle is closed here because callers receive only the error, and DialTCP may go on to
  // open another socket for the next address.
  if (err) {
    (void)os::CloseSocket(*fd);
    return std::unexpected(err);
  }
  // Frames go out when written: a small frame (a stream message, returned tokens) held back
  // until the previous one is acknowledged would wait for the peer's delayed acknowledgement.
  if (address.family() != os::SocketFamily::kLocal) (void)os::SetOption(*fd, os::SocketOption::kNoDelay, 1);
  return fd;
}

base::Result<os::SocketHandle> DialUnix(const std::string& path) {
  const std::optional<os::SocketAddress> address = os::SocketAddress::Local(path);
  if (!address) return std::unexpected(base::Error("invalid socket path"));
  const os::SocketResult<os::SocketHandle> fd = Connect(*address);
  if (!fd) return std::unexpected(Errno("connect", fd.error()));
  return *fd;
}

base::Result<os::SocketHandle> DialTCP(const std::string& network, const std::string& address) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:80" gives "[::1]" and "80", and
  // the brackets are then stripped to leave "::1".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::unexpected(base::Error("missing port in address"));
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const os::SocketFamily family = network == "tcp4"   ? os::SocketFamily::kIPv4
                                  : network == "tcp6" ? os::SocketFamily::kIPv6
                                                      : os::SocketFamily::kUnspecified;
  const base::Result<std::vector<os::SocketAddress>> found =
      os::ResolveStream(host.empty() ? nullptr : host.c_str(), port.c_str(), family);
  if (!found) return std::unexpected(base::Error(base::Sprintf("lookup %s: %v", host, found.error())));
  // This initial value is what gets reported if the lookup succeeds with an empty list.
  os::SocketError lastErr = os::SocketError::Of(os::SocketErrc::kConnectionRefused);
  // Addresses are tried one at a time in the resolver's order. The first to connect wins, and if
  // none does, only the last failure is returned.
  for (const os::SocketAddress& a : *found) {
    const os::SocketResult<os::SocketHandle> fd = Connect(a);
    if (fd) return *fd;
    lastErr = fd.error();
  }
  return std::unexpected(Errno("connect", lastErr));
}

}  // namespace

base::Result<std::unique_ptr<netconn::Conn>> netDial(const std::string& network, const std::string& address,
                                                     std::uint8_t /*qos*/) {
  // Starting from the error means a network name that matches no branch below fails without
  // opening a socket.
  base::Result<os::SocketHandle> fd = std::unexpected(base::Error(base::Sprintf("unknown network %s", network)));
  if (network == "unix") {
    fd = DialUnix(address);
  } else if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    fd = DialTCP(network, address);
  }
  if (!fd) return std::unexpected(OpError(network, address, fd.error()));
  return netconn::NewSocketConn(*fd);
}

}  // namespace rpc
