/*
 * Connects the statistics pages to handlers that are bound after the pages are registered. A
 * registered page looks its handler up in a shared table on every request, so binding takes effect
 * without registering again. The statistics manager is published through an atomic pointer, stored
 * with release order and loaded with acquire order.
 */
#include "rpc/start/pages.h"

#include <atomic>
#include <utility>

#include "debug/halvanehttp/handler.h"
#include "debug/help/help.h"
#include "debug/web/response_writer.h"
#include "rpc/observability/stats/rpcstats/manager.h"

namespace rpc {
namespace {

// Allocated once and not freed, so a page served while the process exits still finds the table.
StatsPageHandlers& Bound() {
  static auto* handlers = new StatsPageHandlers();
  return *handlers;
}

std::atomic<observability::stats::rpcstats::Manager*>& Manager() {
  static auto* manager = new std::atomic<observability::stats::rpcstats::Manager*>(nullptr);
  return *manager;
}

// Serves the handler that `pick` selects from the bound ones, or 404 while none is bound.
debug::web::Handler Page(debug::web::Handler StatsPageHandlers::*pick) {
  // Captures the member pointer and not the handler itself; a copy made at registration would stay
  // empty for good.
  return [pick](debug::web::ResponseWriter& w, const debug::web::Request& r) {
    const debug::web::Handler& handler = Bound().*pick;
    if (!handler) {
      debug::web::WriteError(w, "404 page not found", 404);
      return;
    }
    handler(w, r);
  };
}

}  // namespace

// Replaces all three handlers at once; a member left empty makes its page answer 404.
void BindStatsPages(StatsPageHandlers handlers) { Bound() = std::move(handlers); }

observability::stats::rpcstats::Manager* StatsManager() { return Manager().load(std::memory_order_acquire); }

namespace internal {

void RegisterStatsPages() {
  auto& pages = debug::halvanehttp::Handler::Default();
  pages.HandleDebuggingOrLocalNode("/rpcz", Page(&StatsPageHandlers::rpcz));
  pages.HandleDebugging("/rpcz/client", Page(&StatsPageHandlers::client));
  pages.HandleDebugging("/rpcz/server", Page(&StatsPageHandlers::server));
  debug::help::Add("/rpcz", "prints statistics about this server's Dremko RPCs.");
  debug::help::Add("/rpcz/client", "lists active client RPC connections");
  debug::help::Add("/rpcz/server", "lists active server RPC connections");
}

void UseDefaultStatsManager() {
  Manager().store(&observability::stats::rpcstats::DefaultManager(), std::memory_order_release);
}

}  // namespace internal
}  // namespace rpc
