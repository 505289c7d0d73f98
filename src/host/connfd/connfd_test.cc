#include "host/connfd/connfd.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/netqos/netqos.h"

namespace host::connfd {
namespace {

// A TCP connection to a listener on an ephemeral loopback port, as its client side.
class LoopbackTCP {
 public:
  LoopbackTCP() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
  }
  ~LoopbackTCP() { ::close(listener_); }

  // Hands the client descriptor over (once).
  int TakeClient() { return std::exchange(client_, -1); }

 private:
  int listener_ = -1;
  int client_ = -1;
};

base::Error SetTOSForTest(int fd, netqos::Class c) {
  const int tos = c.value();
  if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) return base::MakeSystemError(errno);
  return base::Error();
}

int ReadTOSForTest(int fd) {
  int tos = -1;
  socklen_t len = sizeof tos;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
  return tos;
}

// A wrapper that makes the connection it wraps reachable.
class MeteredConn final : public Conn {
 public:
  explicit MeteredConn(const Conn& inner) : inner_(inner) {}
  const Conn* Wrapped() const override { return &inner_; }
  std::string TypeName() const override { return "*connfd_test.MeteredConn"; }

 private:
  const Conn& inner_;
};

// A wrapper that keeps the connection it wraps to itself.
class SealedConn final : public Conn {
 public:
  explicit SealedConn(const Conn& inner) : inner_(inner) {}
  std::string TypeName() const override { return "*connfd_test.SealedConn"; }

 private:
  [[maybe_unused]] const Conn& inner_;
};

TEST(ConnFdTest, AppliesToTheSocketDirectlyAndThroughWrappers) {
  LoopbackTCP peer;
  SocketConn tcp(peer.TakeClient(), SocketConn::Kind::kTCP);
  const int fd = tcp.Fd().value();
  EXPECT_TRUE(Apply(tcp, [](int d) { return SetTOSForTest(d, netqos::AF3); }).ok());
  EXPECT_EQ(ReadTOSForTest(fd), netqos::AF3.value());

  const MeteredConn metered(tcp);
  const MeteredConn twice(metered);
  EXPECT_TRUE(Apply(twice, [](int d) { return SetTOSForTest(d, netqos::NC1); }).ok());
  EXPECT_EQ(ReadTOSForTest(fd), netqos::NC1.value());

  // The function's own error comes back.
  const base::Error refused = Apply(metered, [](int) { return base::Error("no thanks"); });
  EXPECT_EQ(refused.message(), "no thanks");
}

TEST(ConnFdTest, UnreachableOrClosedDescriptor) {
  LoopbackTCP peer;
  SocketConn tcp(peer.TakeClient(), SocketConn::Kind::kTCP);
  bool called = false;
  const auto note_call = [&](int) {
    called = true;
    return base::Error();
  };
  const SealedConn sealed(tcp);
  EXPECT_EQ(Apply(sealed, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");
  const MeteredConn metered(sealed);
  EXPECT_EQ(Apply(metered, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");

  tcp.Close();
  EXPECT_EQ(Apply(metered, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");
  EXPECT_EQ(Apply(MeteredConn(tcp), note_call).message(), "use of closed network connection");
  EXPECT_FALSE(called);
}

TEST(ConnFdTest, UDPSocket) {
  SocketConn udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), SocketConn::Kind::kUDP);
  EXPECT_TRUE(Apply(udp, [](int d) { return SetTOSForTest(d, netqos::LLQ1); }).ok());
  EXPECT_EQ(ReadTOSForTest(udp.Fd().value()), netqos::LLQ1.value());
  EXPECT_EQ(udp.TypeName(), "*net.UDPConn");
}

}  // namespace
}  // namespace host::connfd
