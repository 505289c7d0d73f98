// nghttpd on Windows. It prints nothing when it is ready, and its port shows only among its
// descriptors in Linux's /proc, which a Windows process does not see. So it is given a port
// that was free a moment ago (a loopback listener's, closed again) and is ready once a
// connection to that port is taken.
#include "cloud/testing/external_peers.h"

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/os/socket.h"
#include "base/testutil/loopback_listener.h"
#include "cloud/testing/local_ca.h"

namespace cloud::testing {
namespace {

bool Accepts(std::uint16_t port) {
  auto s = base::os::OpenSocket(base::os::SocketFamily::kIPv4, base::os::SocketType::kStream);
  if (!s) return false;
  const bool connected = !base::os::Connect(*s, base::os::SocketAddress::LoopbackIPv4(port));
  base::os::CloseSocket(*s);
  return connected;
}

}  // namespace

base::Result<ExternalPeer> StartNghttpd(const std::string& docroot) {
  std::uint16_t port = 0;
  {
    base::testutil::LoopbackListener free_port;
    if (!free_port.ok()) return base::Fail(base::Error(free_port.error()));
    port = free_port.port();
  }
  const LocalCA& ca = TestCA();
  auto child = e2e::Child::Start(
      {"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", docroot, std::to_string(port), ca.server_key, ca.server_cert}, "");
  if (!child) return base::Fail(child.error());
  ExternalPeer peer;
  peer.child = std::move(*child);
  for (int i = 0; i < 3000; ++i) {
    if (Accepts(port)) {
      peer.port = port;
      return peer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return base::Fail(base::Error(base::Sprintf("nghttpd is not listening on port %d after 30 seconds", port)));
}

}  // namespace cloud::testing
