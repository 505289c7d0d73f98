/*
 * Opens a listening IPv4 socket and hands out its connections, with a socket pair that lets Stop
 * wake a thread waiting in Accept. The constructor runs Listen, which returns an empty string or
 * the reason it failed, and turns a reason into error_. Accept polls the listening socket and the
 * wake socket together. The destructor closes all the handles, so Accept must have returned before
 * it runs.
 */
#include "base/testutil/loopback_listener.h"

#include <array>
#include <optional>

namespace base::testutil {
namespace {

namespace os = base::os;

}  // namespace

LoopbackListener::LoopbackListener(const Options& options) : address_(options.address) {
  if (std::string why = Listen(options); !why.empty()) {
    error_ = "listen on " + options.address + ": " + why;
    if (socket_ != os::kInvalidSocket) (void)os::CloseSocket(socket_);
    // Marked invalid so that the destructor does not close the same handle again.
    socket_ = os::kInvalidSocket;
  }
}

std::string LoopbackListener::Listen(const Options& options) {
  const std::optional<std::array<std::uint8_t, 4>> ip = os::ParseIPv4(options.address.c_str());
  if (!ip) return "not an IPv4 address";
  const os::SocketResult<os::SocketHandle> s = os::OpenSocket(os::SocketFamily::kIPv4, os::SocketType::kStream);
  if (!s) return s.error().ToError().message();
  socket_ = *s;
  if (options.receive_buffer > 0) {
    (void)os::SetOption(socket_, os::SocketOption::kReceiveBuffer, options.receive_buffer);
  }
  if (options.reuse_address) (void)os::SetOption(socket_, os::SocketOption::kReuseAddress, 1);
  if (os::SocketError err = os::Bind(socket_, os::SocketAddress::IPv4(*ip, options.port))) {
    return err.ToError().message();
  }
  if (os::SocketError err = os::Listen(socket_, options.backlog)) return err.ToError().message();
  const os::SocketResult<os::SocketAddress> at = os::LocalAddress(socket_);
  if (!at) return at.error().ToError().message();
  // Read back from the bound socket, because a requested port of 0 lets the system choose one.
  port_ = at->port();
  const auto wake = os::SocketPair();
  if (!wake) return wake.error().ToError().message();
  wake_write_ = wake->first;
  wake_read_ = wake->second;
  return "";
}

LoopbackListener::~LoopbackListener() {
  for (const os::SocketHandle s : {socket_, wake_write_, wake_read_}) {
    if (s != os::kInvalidSocket) (void)os::CloseSocket(s);
  }
}

os::SocketHandle LoopbackListener::Accept() {
  while (ok() && !stopped_.load()) {
    os::PollEntry ready[2] = {{socket_, os::kPollIn, 0}, {wake_read_, os::kPollIn, 0}};
    const os::SocketResult<int> n = os::Poll(ready, -1);
    if (!n && n.error().Is(os::SocketErrc::kInterrupted)) continue;
    // The wake byte is never read, so the wake socket stays readable and ends the wait of every
    // thread in Accept.
    if (!n || ready[1].revents != 0 || stopped_.load()) break;
    if (ready[0].revents == 0) continue;
    const os::SocketResult<os::SocketHandle> c = os::Accept(socket_);
    if (c) return *c;
    // An interrupted call, or a client that left before it was accepted, only means waiting again;
    // other errors end the wait with an invalid handle.
    if (!c.error().Is(os::SocketErrc::kInterrupted) && !c.error().Is(os::SocketErrc::kConnectionAborted)) break;
  }
  return os::kInvalidSocket;
}

void LoopbackListener::Stop() {
  // The flag is set before the byte is sent, and exchange lets only the first call send. A
  // listener that failed before its socket pair existed has nothing to write to.
  if (stopped_.exchange(true) || wake_write_ == os::kInvalidSocket) return;
  const std::uint8_t byte = 1;
  (void)os::Send(wake_write_, base::ByteView(&byte, 1));
}

}  // namespace base::testutil
