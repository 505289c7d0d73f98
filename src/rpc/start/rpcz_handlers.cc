/*
 * Renders the statistics pages from the process-wide statistics manager. One handler serves both
 * connection tables: it passes the last element of the request path to the renderer, which picks
 * the table by it.
 */
#include "rpc/start/rpcz_handlers.h"

#include "rpc/hooks/monitoring.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/stats/rpcstats/pages.h"

namespace rpc {

namespace rpcstats = observability::stats::rpcstats;

void ServeRPCz(debug::web::ResponseWriter& w, const debug::web::Request&) {
  rpcstats::RenderStatsPage(rpcstats::DefaultManager(), w, monitoringEnabled());
}

void ServeServices(debug::web::ResponseWriter& w, const debug::web::Request& r) {
  rpcstats::RenderStatusTable(rpcstats::DefaultManager(), w, r, lastPathElement(r.url.path), monitoringEnabled());
}

std::string lastPathElement(std::string_view path) {
  // An empty path has to leave here, before the comparisons and the slash search below.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The trimming loop stops at one character, so "///" arrives here as "/".
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace rpc
