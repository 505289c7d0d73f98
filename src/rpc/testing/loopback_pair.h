// For tests: a connected pair of loopback TCP sockets. Never linked into the tool.
#pragma once

#include <utility>

namespace rpc::testing {

// The descriptors of the connecting (first) and the accepting (second) end of a fresh TCP
// connection on 127.0.0.1; the caller owns both. A failure fails the calling test and gives -1s.
std::pair<int, int> LoopbackPair();

}  // namespace rpc::testing
