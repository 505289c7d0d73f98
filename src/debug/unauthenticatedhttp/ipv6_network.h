// IPv6 networks in CIDR notation ("fd00:1:2:3::/64"). Plain values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace debug::unauthenticatedhttp {

struct IPv6Network {
  std::array<std::uint8_t, 16> address{};  // with the host bits cleared
  int prefix_bits = 0;

  // True when `address` (an IPv6 address in any text form) lies in the network.
  bool Contains(std::string_view address_text) const;
};

// Parses "<IPv6 address>/<0..128>"; the host bits may be set and are cleared. Fails with
// "invalid CIDR address: <text>" on any other form.
base::Result<IPv6Network> ParseIPv6Network(std::string_view text);

}  // namespace debug::unauthenticatedhttp
