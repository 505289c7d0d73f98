// The statistics tables ("rpcz"), shared by the statistics page and the connection details.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "debug/web/html.h"
#include "rpc/observability/stats/rpcstats/aggregation.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/stats/rpcstats/page_frame.h"

namespace rpc::observability::stats::rpcstats {

struct statGroup {
  std::string Direction;  // the heading; none when empty
  std::vector<statSnapshot> Snapshots;
};

struct statsPage {
  debug::web::SafeHtml StatusTable;
  std::vector<statGroup> StatGroups;
};

// Writes the status table, then one heading and table per group (also when it has no rows).
// Returns the error that stopped it.
base::Error renderRpcz(writer& out, const statsPage& page);

// The manager's keys in the order of their text, byte by byte.
std::vector<Key> keysByStatType(const Manager& manager);

}  // namespace rpc::observability::stats::rpcstats
