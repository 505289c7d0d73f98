/*
 * Renders the channel pages and the plain-text report on server connections. For a page, the
 * request's channel parameter decides between one connection's details and a list, and the footer
 * closes whichever was drawn. The report works on one set of snapshots taken at its start, so its
 * counts and its three lists agree with each other.
 */
#include "rpc/observability/stats/rpcstats/pages.h"

#include <functional>

#include "base/format.h"
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"
#include "rpc/observability/stats/rpcstats/conn_pages.h"

namespace rpc::observability::stats::rpcstats {

void RenderStatusTable(Manager& manager, debug::web::ResponseWriter& w, const debug::web::Request& request,
                       const std::string& kind, bool enableInstrumentation) {
  // Has to precede the first write, since the headers of an HTTP response go out ahead of its
  // body.
  w.Header().Set("Content-Type", debug::web::kHtmlContentType);
  writer out(w);
  if (!request.FormValue("channel").empty()) {
    renderConnDetails(out, manager, request, kind, enableInstrumentation);
  } else {
    writeHeader(out, base::Sprintf("RPC %s channel summary", kind), enableInstrumentation);
    if (kind == "server") {
      renderServerConnLimits(out, *policy::userconnectionlimitconfig::Config().UserLimits());
      renderServerConnList(out, manager);
    } else {
      renderClientConnList(out, manager, request);
    }
  }
  writeFooter(out);
}

std::string ServerConnDebugInfo(Manager& manager) {
  std::vector<serverConnStatusSnapshot> snaps = serverSnapshotsOldestFirst(manager);
  const base::TimePoint now = manager.epoch().clock()->Now();
  auto requests = [](const serverConnStatusSnapshot& s) { return s.RequestStats[kRequestKindRequest].Count; };
  // A connection is pending until a channel-options request has been recorded on it, even if
  // ordinary requests already have been.
  auto pending = [](const serverConnStatusSnapshot& s) { return s.RequestStats[kRequestKindChannelOptions].Count == 0; };
  std::size_t n_pending = 0, n_established = 0, n_requests = 0;
  for (const serverConnStatusSnapshot& s : snaps) {
    if (pending(s)) {
      ++n_pending;
    } else {
      ++n_established;
      // Counts established connections only. A pending connection with a request leaves this
      // number alone, yet appears in both the first and the last list below.
      if (requests(s) != 0) ++n_requests;
    }
  }
  std::string out = base::Sprintf("%d pending and %d established connections (of which %d had requests).\n",
                                  n_pending, n_established, n_requests);
  // Up to five of the connections that `in_group` takes, newest first.
  auto newest = [&](const char* heading, const std::function<bool(const serverConnStatusSnapshot&)>& in_group) {
    out += heading;
    int shown = 0;
    // The snapshots run oldest first, so the walk goes backwards. Connections of other groups are
    // skipped without using up one of the five places.
    for (auto it = snaps.rbegin(); it != snaps.rend() && shown < 5; ++it) {
      if (!in_group(*it)) continue;
      out += it->String(now) + "\n";
      ++shown;
    }
  };
  newest("Most recent pending connections:\n", pending);
  newest("Most recent established connections without requests:\n",
         [&](const serverConnStatusSnapshot& s) { return !pending(s) && requests(s) == 0; });
  newest("Most recent connections with requests:\n", [&](const serverConnStatusSnapshot& s) { return requests(s) != 0; });
  return out;
}

}  // namespace rpc::observability::stats::rpcstats
