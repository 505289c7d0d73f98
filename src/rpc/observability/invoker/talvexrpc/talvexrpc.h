// talvexrpc: the stats-tag handle that an outgoing call carries. Any thread.
#pragma once

#include <memory>
#include <utility>

#include "base/context.h"
#include "debug/talvex/talvex.h"

namespace rpc::observability::invoker::talvexrpc {

// The handle stored in `ctx` and whether there was one. Inside the agents' environment the
// handle is replaced by one with the invoker tags (the invoker cache is filled on first use,
// refreshed every 60 s while its reads fail), and the answer is always found. Outside it the
// invoker cache is never touched.
std::pair<std::shared_ptr<const debug::talvex::Handle>, bool> FromContext(const base::ContextPtr& ctx);

}  // namespace rpc::observability::invoker::talvexrpc
