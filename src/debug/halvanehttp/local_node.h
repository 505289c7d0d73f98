// The maker's private IPv6 network (a /64 in the unique-local range fd00::/8) and the local
// node's address, the network's first address in its short text form. Placeholder values of the
// deployment.
#pragma once

#include <string_view>

namespace debug::halvanehttp {

inline std::string_view LocalNodeAddress() { return "fdb5:41a7:9c3e:1::"; }
inline std::string_view PrivateNetwork() { return "fdb5:41a7:9c3e:1::/64"; }

}  // namespace debug::halvanehttp
