#include "rpc/conn/net_dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/format.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;

base::Error OpError(const std::string& network, const std::string& address, base::Error cause) {
  auto detail = std::make_shared<netOpError>();
  detail->op = "dial";
  detail->net = network;
  detail->addr = address;
  std::string text = base::Sprintf("dial %s %s: %v", network, address, cause);
  return base::Error::WithDetail(std::move(text), std::move(detail), std::move(cause));
}

base::Error Errno(std::string_view call, int err) {
  base::Error cause = base::MakeSystemError(err);
  std::string text = base::Sprintf("%s: %v", call, cause);
  return base::Error::Wrap(std::move(text), std::move(cause));
}

// Connects a new socket of `family` to `sa`; the socket or -1 with errno set.
int Connect(int family, const sockaddr* sa, socklen_t len) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, sa, len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // Frames go out when written: a small frame (a stream message, returned tokens) held back
  // until the previous one is acknowledged would wait for the peer's delayed acknowledgement.
  if (family != AF_UNIX) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

base::Result<int> DialUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) return std::unexpected(base::Error("invalid socket path"));
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
  if (fd < 0) return std::unexpected(Errno("connect", errno));
  return fd;
}

base::Result<int> DialTCP(const std::string& network, const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::unexpected(base::Error("missing port in address"));
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(base::Error(base::Sprintf("lookup %s: %s", host, ::gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  int lastErr = ECONNREFUSED;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = Connect(ai->ai_family, ai->ai_addr, ai->ai_addrlen);
    if (fd >= 0) return fd;
    lastErr = errno;
  }
  return std::unexpected(Errno("connect", lastErr));
}

}  // namespace

base::Result<std::unique_ptr<netconn::Conn>> netDial(const std::string& network, const std::string& address,
                                                     std::uint8_t /*qos*/) {
  base::Result<int> fd = std::unexpected(base::Error(base::Sprintf("unknown network %s", network)));
  if (network == "unix") {
    fd = DialUnix(address);
  } else if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    fd = DialTCP(network, address);
  }
  if (!fd) return std::unexpected(OpError(network, address, fd.error()));
  return netconn::NewSocketConn(*fd);
}

}  // namespace rpc
