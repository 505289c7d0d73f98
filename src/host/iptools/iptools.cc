/*
 * Parses addresses and networks and turns them into bit-string keys, so that asking whether a
 * network contains an address becomes a text-prefix test. For a network text, ParseCIDR splits it
 * and clears the host bits, IPEncodedString writes out the address bits, and PrefixLength tells
 * IPNetEncodedString where to cut. Failures on the way to a key all become ErrInvalidAddress.
 */
#include "host/iptools/iptools.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/format.h"
#include "base/os/socket.h"
#include "base/status/status.h"

namespace host::iptools {
namespace {

// POSIX's INET6_ADDRSTRLEN: no longer text is an address.
constexpr std::size_t kMaxAddressText = 46;

constexpr std::uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsV4Mapped(base::ByteView ip) {
  return ip.size() == 16 && std::equal(ip.begin(), ip.begin() + 12, kV4MappedPrefix);
}

}  // namespace

base::Error ErrInvalidAddress() {
  static const auto* err = new base::Error(base::status::Newf(base::status::kInvalidArgument, "invalid address").Err());
  return *err;
}

base::Result<std::string> IPEncodedString(base::ByteView ip) {
  if (ip.size() != 4 && ip.size() != 16) return base::Fail(ErrInvalidAddress());
  // From here a mapped address is 4 bytes long, which gives it the "4" and a 33-character key.
  if (IsV4Mapped(ip)) ip = ip.subspan(12);
  // Filled with zeros, so the loop writes just the one bits. A first byte of 10 (00001010) sets
  // key[5] and key[7].
  std::string key(8 * ip.size() + 1, '0');
  key[0] = ip.size() == 4 ? '4' : '6';
  for (std::size_t i = 0; i < ip.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((ip[i] >> (7 - bit)) & 1) key[1 + 8 * i + static_cast<std::size_t>(bit)] = '1';
    }
  }
  return key;
}

base::Result<std::string> IPNetEncodedString(const IPNet& network) {
  auto key = IPEncodedString(network.ip);
  if (!key) return key;
  const auto length = static_cast<std::size_t>(PrefixLength(network.mask)) + 1;
  if (length > key->size()) return base::Fail(ErrInvalidAddress());
  key->resize(length);
  return key;
}

base::Result<std::string> ParseIPNetToEncodedString(std::string_view text) {
  auto network = ParseCIDR(text);
  // ParseCIDR's own message is replaced, so callers can compare with the shared error.
  if (!network) return base::Fail(ErrInvalidAddress());
  return IPNetEncodedString(*network);
}

int PrefixLength(base::ByteView mask) {
  int ones = 0;
  std::size_t i = 0;
  for (; i < mask.size() && mask[i] == 0xff; ++i) ones += 8;
  if (i < mask.size()) {
    const int lead = std::countl_one(mask[i]);
    // The rest of this byte and every later byte must be zero.
    if (static_cast<std::uint8_t>(mask[i] << lead) != 0) return 0;
    ones += lead;
    for (++i; i < mask.size(); ++i) {
      if (mask[i] != 0) return 0;
    }
  }
  return ones;
}

std::optional<base::Bytes> ParseIP(std::string_view text) {
  // inet_pton reads a C string: a NUL would end the text early and pass what precedes it.
  if (text.size() > kMaxAddressText || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy supplies the terminating NUL that a string_view need not have.
  const std::string s(text);
  if (const auto v4 = base::os::ParseIPv4(s.c_str())) return base::Bytes(v4->begin(), v4->end());
  if (const auto v6 = base::os::ParseIPv6(s.c_str())) return base::Bytes(v6->begin(), v6->end());
  return std::nullopt;
}

base::Result<IPNet> ParseCIDR(std::string_view text) {
  auto refuse = [&] { return base::Fail(base::Errorf("invalid CIDR address: %s", text)); };
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return refuse();
  std::optional<base::Bytes> ip = ParseIP(text.substr(0, slash));
  const std::string_view digits = text.substr(slash + 1);
  // Three digits at most keep length below 1000, so the sum cannot overflow.
  if (!ip || digits.empty() || digits.size() > 3) return refuse();
  int length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    length = length * 10 + (c - '0');
  }
  // The limit follows the text's own family: 32 for dotted IPv4, 128 for IPv6 text, IPv4-mapped
  // included.
  if (length > static_cast<int>(8 * ip->size())) return refuse();
  IPNet net{std::move(*ip), base::Bytes()};
  net.mask.assign(net.ip.size(), 0);
  // Sets bits from the top of each byte: length 12 gives 0xff, 0xf0 and then zeros.
  for (int bit = 0; bit < length; ++bit) {
    net.mask[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  }
  for (std::size_t i = 0; i < net.ip.size(); ++i) net.ip[i] &= net.mask[i];
  return net;
}

std::optional<std::array<std::uint8_t, 16>> To16(base::ByteView ip) {
  std::array<std::uint8_t, 16> out{};
  if (ip.size() == 16) {
    std::copy(ip.begin(), ip.end(), out.begin());
  } else if (ip.size() == 4) {
    std::copy(std::begin(kV4MappedPrefix), std::end(kV4MappedPrefix), out.begin());
    std::copy(ip.begin(), ip.end(), out.begin() + 12);
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace host::iptools
