// The pieces of the channel pages: the server and client tables with the per-user limits, and
// one connection's details.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "debug/web/request.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/stats/rpcstats/page_frame.h"
#include "rpc/observability/stats/rpcstats/pages.h"

namespace rpc::observability::stats::rpcstats {

// The limits by user, one line each, under "Channel limits:"; nothing when there are none.
void renderServerConnLimits(writer& out, const std::map<std::string, std::int32_t>& limits);
// The server connections, oldest first.
void renderServerConnList(writer& out, const Manager& manager);
// The client channels' backends, sorted as the request's sortby and desc say.
void renderClientConnList(writer& out, const Manager& manager, const debug::web::Request& request);
// The page of the connection that the request's channel parameter names (a client status, or a
// server status for kind "server"), between head and end.
void renderConnDetails(writer& out, Manager& manager, const debug::web::Request& request, const std::string& kind,
                       bool enableInstrumentation);

// The manager's server snapshots, oldest first.
std::vector<serverConnStatusSnapshot> serverSnapshotsOldestFirst(const Manager& manager);

}  // namespace rpc::observability::stats::rpcstats
