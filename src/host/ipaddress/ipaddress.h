// ipaddress: IP addresses as byte strings (4 bytes for IPv4, 16 for IPv6 and IPv4-mapped
// addresses; host/iptools parses them) in their text form, and IPv4 addresses as 32-bit
// numbers. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace host::ipaddress {

// The IPv4 bytes of a 4-byte address or of a 16-byte IPv4-mapped one; nullopt for any other.
std::optional<std::array<std::uint8_t, 4>> IPv4Bytes(base::ByteView ip);

// The usual text form: dotted for IPv4 and IPv4-mapped addresses, RFC 5952 for IPv6; "?"
// followed by the bytes in hexadecimal for a byte string of another length, "<nil>" for none.
std::string ToString(base::ByteView ip);

// The IPv4 bytes read big-endian; "ipaddress.ToUint32: non-IPv4 address <ip>" for any other
// address.
base::Result<std::uint32_t> ToUint32(base::ByteView ip);

}  // namespace host::ipaddress
