// The runtime's statistics pages and the statistics manager they read.
//
// rpc::Init() registers "/rpcz" (for debugging users or the local node), "/rpcz/client" and
// "/rpcz/server" (for debugging users) on the default page table with their help entries, and
// points the runtime at the process-wide statistics manager. The pages' handlers are bound later
// in start-up by the part that renders them; a page whose handler is not bound answers 404.
// Binding happens on the start-up thread; pages may be served from any thread afterwards.
#pragma once

#include "debug/web/mux.h"

namespace rpc::observability::stats::rpcstats {
class Manager;
}  // namespace rpc::observability::stats::rpcstats

namespace rpc {

struct StatsPageHandlers {
  debug::web::Handler rpcz;
  debug::web::Handler client;
  debug::web::Handler server;
};
// Binds the three pages' handlers. Start-up thread.
void BindStatsPages(StatsPageHandlers handlers);

// The statistics manager the runtime records into; null before rpc::Init().
observability::stats::rpcstats::Manager* StatsManager();

namespace internal {
// Registers the three pages and their help entries. Start-up thread, once.
void RegisterStatsPages();
// Points the runtime at the process-wide statistics manager. Start-up thread, once.
void UseDefaultStatsManager();
}  // namespace internal

}  // namespace rpc
