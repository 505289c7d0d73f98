// The RPC status pages, drawn from a statistics manager: the statistics page (per service and
// method, sent and received calls over the last minute, the last hour and in total), the channel
// summaries of client backends and server connections, one connection's details, and the
// plain-text report of server connections.
//
// Every value from the manager, the request or the limits is escaped for where it goes (text,
// attribute, link); links carry their query values query-escaped. Pages may be rendered by many
// requests at once and while calls are filed; each figure is a copy taken at read time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "debug/web/html.h"
#include "debug/web/request.h"
#include "debug/web/response_writer.h"
#include "rpc/observability/stats/rpcstats/manager.h"

namespace rpc::observability::stats::rpcstats {

// Writes the statistics page, below the request-trace status table.
void RenderStatsPage(Manager& manager, debug::web::ResponseWriter& w, bool enableInstrumentation);

// Writes the channel summary of `kind` ("server" for server connections, with the per-user
// connection limits in force; any other text for client channels, each peer linked through
// rpctrace::RemoteURL), or, with a non-empty `channel` parameter, that connection's details.
void RenderStatusTable(Manager& manager, debug::web::ResponseWriter& w, const debug::web::Request& request,
                       const std::string& kind, bool enableInstrumentation);

// The server connection report: the counts, then up to five of the newest connections of each
// group (pending, established without requests, with requests).
std::string ServerConnDebugInfo(Manager& manager);

}  // namespace rpc::observability::stats::rpcstats
