/*
 * Chooses the tag handle for an outgoing call: the context's own, or inside the environment a new
 * one built on each call.
 */
#include "rpc/observability/invoker/talvexrpc/talvexrpc.h"

#include <chrono>

#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"
#include "rpc/observability/invoker/invokertalvex/invokertalvex.h"

namespace rpc::observability::invoker::talvexrpc {

std::pair<std::shared_ptr<const debug::talvex::Handle>, bool> FromContext(const base::ContextPtr& ctx) {
  std::shared_ptr<const debug::talvex::Handle> handle = debug::talvex::FromContext(ctx);
  const bool found = handle != nullptr;
  if (!invokertalvex::InEnvironment()) return {handle, found};
  invokerinfo::InitializeCache(std::chrono::seconds(60), true);
  // Holding the shared pointer keeps the information alive if a refresh replaces it during
  // NewHandle.
  const auto info = invokerinfo::Cached();
  return {invokertalvex::NewHandle(handle, info.get()), true};
}

}  // namespace rpc::observability::invoker::talvexrpc
