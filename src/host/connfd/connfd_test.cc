/*
 * Exercises Apply on real sockets, alone and inside wrappers. The tests set the type-of-service
 * option through Apply and read it back from the descriptor directly, which shows that the
 * function reached the right socket. Two small wrappers stand for the two cases Apply tells apart:
 * one exposes its inner connection, the other hides it.
 */
#include "host/connfd/connfd.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/os/socket.h"
#include "host/netqos/netqos.h"

namespace host::connfd {
namespace {

namespace os = base::os;

// A TCP connection to a listener on an ephemeral loopback port, as its client side.
class LoopbackTCP {
 public:
  // Nothing ever accepts the connection: the system completes it on loopback and leaves it in the
  // listener's queue, so a single thread is enough.
  LoopbackTCP() {
    listener_ = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value_or(os::kInvalidSocket);
    EXPECT_FALSE(os::Bind(listener_, os::SocketAddress::LoopbackIPv4(0)));
    EXPECT_FALSE(os::Listen(listener_, 1));
    // Binding to port 0 lets the system pick a free port, which has to be read back before the
    // client can connect to it.
    const os::SocketAddress addr = os::LocalAddress(listener_).value_or(os::SocketAddress());
    client_ = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value_or(os::kInvalidSocket);
    const os::SocketError err = os::Connect(client_, addr);
    EXPECT_FALSE(err) << err.ToError().message();
  }
  // Closes only the listener; the client socket belongs to the SocketConn that took it.
  ~LoopbackTCP() { (void)os::CloseSocket(listener_); }

  // Hands the client socket over (once).
  os::SocketHandle TakeClient() { return std::exchange(client_, os::kInvalidSocket); }

 private:
  os::SocketHandle listener_ = os::kInvalidSocket;
  os::SocketHandle client_ = os::kInvalidSocket;
};

base::Error SetTOSForTest(os::SocketHandle fd, netqos::Class c) {
  if (os::SocketError err = os::SetOption(fd, os::SocketOption::kTypeOfService, c.value())) return err.ToError();
  return base::Error();
}

int ReadTOSForTest(os::SocketHandle fd) {
  const os::SocketResult<int> tos = os::GetOption(fd, os::SocketOption::kTypeOfService);
  EXPECT_TRUE(tos.has_value());
  // -1 lies outside the range of a type-of-service byte, so a failed read cannot pass for a class.
  return tos.value_or(-1);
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
  // Leaves Wrapped() at the base class's nullptr, which is what ends Apply's walk here.
  explicit SealedConn(const Conn& inner) : inner_(inner) {}
  std::string TypeName() const override { return "*connfd_test.SealedConn"; }

 private:
  [[maybe_unused]] const Conn& inner_;
};

TEST(ConnFdTest, AppliesToTheSocketDirectlyAndThroughWrappers) {
  LoopbackTCP peer;
  SocketConn tcp(peer.TakeClient(), SocketConn::Kind::kTCP);
  const os::SocketHandle fd = tcp.Fd().value();
  EXPECT_TRUE(Apply(tcp, [](os::SocketHandle d) { return SetTOSForTest(d, netqos::AF3); }).ok());
  EXPECT_EQ(ReadTOSForTest(fd), netqos::AF3.value());

  const MeteredConn metered(tcp);
  const MeteredConn twice(metered);
  // Takes two steps, from `twice` to `metered` to `tcp`. A different class from the one above
  // keeps the earlier setting from satisfying the check.
  EXPECT_TRUE(Apply(twice, [](os::SocketHandle d) { return SetTOSForTest(d, netqos::NC1); }).ok());
  EXPECT_EQ(ReadTOSForTest(fd), netqos::NC1.value());

  // The function's own error comes back.
  const base::Error refused = Apply(metered, [](os::SocketHandle) { return base::Error("no thanks"); });
  EXPECT_EQ(refused.message(), "no thanks");
}

TEST(ConnFdTest, UnreachableOrClosedDescriptor) {
  LoopbackTCP peer;
  SocketConn tcp(peer.TakeClient(), SocketConn::Kind::kTCP);
  bool called = false;
  const auto note_call = [&](os::SocketHandle) {
    called = true;
    return base::Error();
  };
  const SealedConn sealed(tcp);
  EXPECT_EQ(Apply(sealed, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");
  const MeteredConn metered(sealed);
  // The error names the sealed connection, where the walk stopped, and not the outer wrapper it
  // started from.
  EXPECT_EQ(Apply(metered, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");

  tcp.Close();
  // Closing the socket changes nothing here, since the walk never gets to it.
  EXPECT_EQ(Apply(metered, note_call).message(), "cannot obtain fd from net.Conn of type *connfd_test.SealedConn");
  EXPECT_EQ(Apply(MeteredConn(tcp), note_call).message(), "use of closed network connection");
  // One flag covers all four Apply calls above.
  EXPECT_FALSE(called);
}

// The socket is neither bound nor connected; setting the option needs only an open descriptor.
TEST(ConnFdTest, UDPSocket) {
  SocketConn udp(os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kDatagram).value_or(os::kInvalidSocket),
                 SocketConn::Kind::kUDP);
  EXPECT_TRUE(Apply(udp, [](os::SocketHandle d) { return SetTOSForTest(d, netqos::LLQ1); }).ok());
  EXPECT_EQ(ReadTOSForTest(udp.Fd().value()), netqos::LLQ1.value());
  EXPECT_EQ(udp.TypeName(), "*net.UDPConn");
}

}  // namespace
}  // namespace host::connfd
