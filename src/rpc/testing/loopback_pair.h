// For tests: a connected pair of loopback TCP sockets. Never linked into the tool.
#pragma once

#include <utility>

#include "base/os/socket.h"

namespace rpc::testing {

// The sockets of the connecting (first) and the accepting (second) end of a fresh TCP connection
// on 127.0.0.1; the caller owns both. A failure fails the calling test and gives two
// base::os::kInvalidSocket.
std::pair<base::os::SocketHandle, base::os::SocketHandle> LoopbackPair();

}  // namespace rpc::testing
