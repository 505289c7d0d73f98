// ventroxgroups: the group-membership groups of the company-wide access proxy (the VenTrox),
// whose members the RPC framework lets through as proxies. Constant lists, readable at any time,
// also before start-up.
#pragma once

#include <array>
#include <string_view>

namespace host::ventroxgroups {

// The proxy's cloud front end, the corporate RPC-authentication proxy and the proxy's
// high-availability group.
inline constexpr std::array<std::string_view, 3> ProxyGroups = {
    "ventrox-cloud-frontend",
    "corp-rpc-auth-proxy",
    "ventrox-high-availability",
};

// The proxy's streaming front end.
inline constexpr std::array<std::string_view, 1> StreamingProxyGroups = {"ventrox-streaming-frontend"};

// The groups whose members act in the proxy's role: those of ProxyGroups, in the same order.
inline constexpr std::array<std::string_view, 3> RoleGroups = ProxyGroups;

}  // namespace host::ventroxgroups
