/*
 * Turns the text of a call's remote address into IP bytes and a port, and packs four IPv4 bytes
 * into one integer, with no shared state.
 */
#include "rpc/binarylog/binarylog_peer.h"

#include <optional>
#include <string>
#include <utility>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/hostport.h"
#include "host/ipaddress/ipaddress.h"
#include "host/iptools/iptools.h"

namespace rpc {
base::Result<binaryLogPeer> parseBinaryLogPeer(std::string_view addr) {
  if (addr.empty()) return base::Fail(base::Error("rpc: binarylog: Call has no remote address"));
  const base::HostPort hp = base::SplitHostPort(addr).value_or(base::HostPort{addr, "0"});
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
