/*
 * Turns an address held as raw bytes into text or a 32-bit number. Both conversions go through
 * IPv4Bytes, so a 4-byte address and its IPv4-mapped form give the same result.
 */
#include "host/ipaddress/ipaddress.h"

#include <algorithm>

#include "base/format.h"
#include "base/os/socket.h"

namespace host::ipaddress {
namespace {

constexpr std::uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<std::array<std::uint8_t, 4>> IPv4Bytes(base::ByteView ip) {
  if (ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kV4MappedPrefix)) ip = ip.subspan(12);
  if (ip.size() != 4) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
}

std::string ToString(base::ByteView ip) {
  if (ip.empty()) return "<nil>";
  // Must come before the 16-byte case, which would otherwise take IPv4-mapped addresses too.
  if (const auto v4 = IPv4Bytes(ip)) return base::os::FormatIP(*v4);
  if (ip.size() == 16) return base::os::FormatIP(ip);
  return "?" + base::HexEncode(ip);
}

base::Result<std::uint32_t> ToUint32(base::ByteView ip) {
  const auto v4 = IPv4Bytes(ip);
  if (!v4) return base::Fail(base::Errorf("ipaddress.ToUint32: non-IPv4 address %v", ToString(ip)));
  return (std::uint32_t{(*v4)[0]} << 24) | (std::uint32_t{(*v4)[1]} << 16) | (std::uint32_t{(*v4)[2]} << 8) |
         std::uint32_t{(*v4)[3]};
}

}  // namespace host::ipaddress
