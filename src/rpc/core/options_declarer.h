// The declarer that the in-house RPC runtime's options name on the process-wide registry (every
// file of the runtime that declares an option uses this one).
#pragma once

#include <string_view>

namespace rpc {

inline constexpr std::string_view kOptionsDeclarer = "halvane3/rpc.init";

}  // namespace rpc
