/*
 * Parses CIDR text into a masked network and tests membership by masking the candidate with the
 * same prefix and comparing all 16 bytes. ParseIPv6Network clears the host bits, and Contains
 * relies on that: a network filled in by hand with host bits set would match nothing.
 */
#include "debug/unauthenticatedhttp/ipv6_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace debug::unauthenticatedhttp {

namespace {

std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  const std::string z(text);  // inet_pton wants a terminated text
  // An embedded NUL would end the text early for inet_pton and hide whatever follows it.
  if (z.find('\0') != std::string::npos || inet_pton(AF_INET6, z.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

// The bytes with every bit after the first `bits` cleared.
std::array<std::uint8_t, 16> Masked(std::array<std::uint8_t, 16> bytes, int bits) {
  for (int i = 0; i < 16; ++i) {
    // For 60 bits, bytes 0 to 6 keep 8 bits, byte 7 keeps 60 - 56 = 4 (mask 0xF0) and the rest
    // keep 0 (mask 0x00).
    const int keep = std::clamp(bits - 8 * i, 0, 8);
    bytes[i] &= static_cast<std::uint8_t>(0xFF00 >> keep);
  }
  return bytes;
}

}  // namespace

bool IPv6Network::Contains(std::string_view address_text) const {
  const std::optional<std::array<std::uint8_t, 16>> a = ParseIPv6(address_text);
  return a && Masked(*a, prefix_bits) == address;
}

base::Result<IPv6Network> ParseIPv6Network(std::string_view text) {
  const base::Error invalid("invalid CIDR address: " + std::string(text));
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return base::Fail(invalid);
  const std::optional<std::array<std::uint8_t, 16>> address = ParseIPv6(text.substr(0, slash));
  const std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  const auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // The end check refuses "64x", the sign check "-1", and the last one a leading zero as in "064",
  // while "0" alone passes.
  if (!address || bits_text.empty() || ec != std::errc() || end != bits_text.data() + bits_text.size() ||
      bits < 0 || bits > 128 || (bits_text.size() > 1 && bits_text[0] == '0')) {
    return base::Fail(invalid);
  }
  return IPv6Network{Masked(*address, bits), bits};
}

}  // namespace debug::unauthenticatedhttp
