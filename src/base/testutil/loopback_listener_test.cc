/*
 * Checks a listener end to end over real loopback sockets. The first test connects a client,
 * compares both ends' addresses, then stops the listener around an Accept on a second thread. The
 * second covers a listener that could not be set up.
 */
#include "base/testutil/loopback_listener.h"

#include <gtest/gtest.h>

#include <thread>

namespace base::testutil {
namespace {

namespace os = base::os;

TEST(LoopbackListenerTest, AcceptsUntilStoppedFromAnotherThread) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.ok()) << listener.error();
  ASSERT_NE(listener.port(), 0);
  EXPECT_EQ(listener.addr(), "127.0.0.1:" + std::to_string(listener.port()));

  // Connecting before Accept works on one thread because the system completes the connection in
  // the listen backlog.
  const os::SocketHandle c = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream).value();
  ASSERT_FALSE(os::Connect(c, os::SocketAddress::LoopbackIPv4(listener.port())));
  const os::SocketHandle s = listener.Accept();
  ASSERT_NE(s, os::kInvalidSocket);
  EXPECT_EQ(os::PeerAddress(s)->String(), os::LocalAddress(c)->String());
  (void)os::CloseSocket(s);
  (void)os::CloseSocket(c);

  os::SocketHandle after_stop = 0;
  std::thread acceptor([&] { after_stop = listener.Accept(); });
  listener.Stop();  // whether or not the acceptor waits already
  acceptor.join();
  EXPECT_EQ(after_stop, os::kInvalidSocket);
  // Stop is lasting: an Accept that begins afterwards fails too, instead of waiting.
  EXPECT_EQ(listener.Accept(), os::kInvalidSocket);
}

TEST(LoopbackListenerTest, AnAddressItCannotListenOnIsNotOk) {
  LoopbackListener listener({.address = "localhost"});
  EXPECT_FALSE(listener.ok());
  EXPECT_EQ(listener.error(), "listen on localhost: not an IPv4 address");
  // Must return at once, as there is no socket to wait on.
  EXPECT_EQ(listener.Accept(), os::kInvalidSocket);
}

}  // namespace
}  // namespace base::testutil
