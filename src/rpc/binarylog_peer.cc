/*
 * Turns a call's remote address text into the IP bytes and port of a log peer, and packs IPv4
 * bytes into an integer. Parsing separates host and port, then requires a literal IP, since no
 * name lookup is done.
 */
#include "rpc/binarylog_peer.h"

#include <optional>
#include <string>
#include <utility>

#include "base/flag/parse.h"
#include "base/format.h"
#include "host/ipaddress/ipaddress.h"
#include "host/iptools/iptools.h"

namespace rpc {
namespace {

struct hostPort {
  std::string_view host;
  std::string_view port;
};

// Splits at the last colon; a bracketed host loses its brackets. Nothing when there is no port
// separator, the brackets do not close right before it, or an unbracketed host holds a colon.
std::optional<hostPort> splitHostPort(std::string_view text) {
  // "[::1]:80" gives "::1" and "80". For a bare "::1" the part before the last colon is ":", which
  // holds a colon itself, so there is no split.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return hostPort{host, port};
}

}  // namespace

base::Result<binaryLogPeer> parseBinaryLogPeer(std::string_view addr) {
  if (addr.empty()) return base::Fail(base::Error("rpc: binarylog: Call has no remote address"));
  // An address that cannot be split is taken whole as the host, with port 0.
  const hostPort hp = splitHostPort(addr).value_or(hostPort{addr, "0"});
  std::optional<base::Bytes> ip = host::iptools::ParseIP(hp.host);
  if (!ip) return base::Fail(base::Errorf("rpc: binarylog: host %q is not an IP address", hp.host));
  auto port = base::flag::ParseDecimal(hp.port);
  if (!port) return base::Fail(port.error());
  binaryLogPeer peer;
  if (auto v4 = host::ipaddress::IPv4Bytes(base::ByteView(*ip))) {
    peer.ip.assign(v4->begin(), v4->end());
  } else {
    peer.ip = *std::move(ip);
  }
  peer.port = static_cast<std::int32_t>(*port);
  return peer;
}

std::int64_t binaryLogPeerIP(base::ByteView ip) {
  return static_cast<std::int64_t>(std::uint32_t{ip[0]} | std::uint32_t{ip[1]} << 8 | std::uint32_t{ip[2]} << 16 |
                                   std::uint32_t{ip[3]} << 24);
}

}  // namespace rpc
