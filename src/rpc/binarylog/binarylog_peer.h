// The peer of a call as the call binary log records it: the remote address text split into an IP
// address and a port. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace rpc {

struct binaryLogPeer {
  base::Bytes ip;  // 4 bytes for IPv4 and IPv4-mapped addresses, else 16
  std::int32_t port = 0;
};

// Reads "host:port", "[host]:port" or a bare host (port 0) whose host is an IP address. Fails
// with "rpc: binarylog: Call has no remote address" for an empty text, with "rpc: binarylog:
// host %q is not an IP address" for another host, and with the number conversion's error for
// a port that is not a decimal number.
base::Result<binaryLogPeer> parseBinaryLogPeer(std::string_view addr);

// The IPv4 address bytes read as a little-endian number: the first octet is the lowest byte.
// REQUIRES: ip holds 4 bytes.
std::int64_t binaryLogPeerIP(base::ByteView ip);

}  // namespace rpc
