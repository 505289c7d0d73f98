// iptools: IP addresses and networks as bit-string keys for prefix lookups, and the small
// address helpers that the locality libraries share.
//
// A key is "4" for an IPv4 address or "6" for an IPv6 address, then one character "0" or "1"
// per address bit, most significant bit of the first byte first: 33 characters for IPv4, 129
// for IPv6. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is keyed as IPv4. A network of prefix
// length n has the key of its address cut to n + 1 characters, so a network's key is a text
// prefix of the key of every address it contains.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace host::iptools {

// An IP network: its address and its mask, each 4 or 16 bytes.
struct IPNet {
  base::Bytes ip;
  base::Bytes mask;
};

// The error of every address or network that has no key: a status with code 3
// (INVALID_ARGUMENT) and the message "invalid address". Always the same value, so callers
// compare with ==.
base::Error ErrInvalidAddress();

// The key of a 4- or 16-byte address; ErrInvalidAddress for any other length.
base::Result<std::string> IPEncodedString(base::ByteView ip);

// The key of a network: its address's key cut to PrefixLength(mask) + 1 characters. A mask
// longer than its address's key allows (an IPv4-mapped address under a mask of more than 32
// bits) has no key and gives ErrInvalidAddress, as does an address IPEncodedString refuses.
base::Result<std::string> IPNetEncodedString(const IPNet& network);

// The key of a network written "address/length" (IPv4 or IPv6); ErrInvalidAddress when the
// text does not parse.
base::Result<std::string> ParseIPNetToEncodedString(std::string_view text);

// The number of leading one bits of `mask`; 0 when its one bits are not contiguous from the
// start.
int PrefixLength(base::ByteView mask);

// An address in dotted IPv4 (4 bytes) or IPv6 text form (16 bytes); nothing for any other text,
// a text holding a NUL byte among them.
std::optional<base::Bytes> ParseIP(std::string_view text);

// A network written "address/length": the address with its host bits cleared, and the mask of
// that length, both 4 bytes for an IPv4 text and 16 for an IPv6 one. The error reads
// "invalid CIDR address: <text>".
base::Result<IPNet> ParseCIDR(std::string_view text);

// The 16-byte form of a 4- or 16-byte address (IPv4 becomes ::ffff:a.b.c.d); nothing for any
// other length.
std::optional<std::array<std::uint8_t, 16>> To16(base::ByteView ip);

}  // namespace host::iptools
