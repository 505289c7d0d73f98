/*
 * Makes the pair on one thread with a temporary listener: bind, listen, connect, accept, in that
 * order. The steps share one error variable, and a step that fails before the accept closes what
 * was opened.
 */
#include "rpc/testing/loopback_pair.h"

#include <gtest/gtest.h>

namespace rpc::testing {

std::pair<base::os::SocketHandle, base::os::SocketHandle> LoopbackPair() {
  namespace os = base::os;
  const std::pair<os::SocketHandle, os::SocketHandle> none(os::kInvalidSocket, os::kInvalidSocket);
  const os::SocketResult<os::SocketHandle> l = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  if (!l) {
    ADD_FAILURE() << "loopback listener: " << l.error().ToError().message();
    return none;
  }
  os::SocketResult<os::SocketAddress> a = std::unexpected(os::SocketError());
  // Port 0 lets the system pick a free port, which LocalAddress reads back for the connect.
  os::SocketError err = os::Bind(*l, os::SocketAddress::LoopbackIPv4(0));
  if (!err) err = os::Listen(*l, 1);
  if (!err) {
    a = os::LocalAddress(*l);
    if (!a) err = a.error();
  }
  if (err) {
    ADD_FAILURE() << "loopback listener: " << err.ToError().message();
    (void)os::CloseSocket(*l);
    return none;
  }
  const os::SocketResult<os::SocketHandle> c = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  // Connect can finish before Accept runs, because the kernel completes the handshake for a
  // listening socket and queues the connection.
  err = c ? os::Connect(*c, *a) : c.error();
  if (err) {
    ADD_FAILURE() << "loopback connect: " << err.ToError().message();
    if (c) (void)os::CloseSocket(*c);
    (void)os::CloseSocket(*l);
    return none;
  }
  const os::SocketResult<os::SocketHandle> s = os::Accept(*l);
  (void)os::CloseSocket(*l);
  EXPECT_TRUE(s.has_value()) << "loopback accept: " << s.error().ToError().message();
  return {*c, s.value_or(os::kInvalidSocket)};
}

}  // namespace rpc::testing
