/*
 * Renders the overview tables of server and client connections and the per-user limits. Each table
 * starts from copies of the manager's statuses, sorts them, builds its HTML in one HtmlWriter and
 * hands the result to the page writer in a single Put. The client table can be sorted by the
 * reader: its header links carry the sortby and desc parameters that the next request is read
 * with. The first cell of a row links to the details page, passing the connection's id as the
 * channel parameter.
 */
#include <algorithm>

#include "cloud/platform/url/url.h"
#include "rpc/observability/stats/rpcstats/conn_pages.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"

namespace rpc::observability::stats::rpcstats {

using debug::web::HtmlWriter;
using debug::web::SafeHtml;

namespace {

// The link to one connection's details.
void connLink(HtmlWriter& html, std::string_view page, connID id, const std::string& name) {
  // Only literal markup goes in through SafeHtml::Constant; the name, which comes from the
  // connection, goes through Text and the address of the link through Url. Keep that split when
  // adding cells.
  html.Html(SafeHtml::Constant("<td><a href=\""))
      .Url(std::string(page) + "?channel=" + cloud::platform::url::QueryEscape(id.String()))
      .Html(SafeHtml::Constant("\">"))
      .Text(name)
      .Html(SafeHtml::Constant("</a></td>"));
}

// The column the client table is sorted by.
enum class sortColumn { SortByOKAD, SortByState, SortByActiveCount, SortBySockState, SortByLaddr, SortByRaddr };

// One entry ties a column to its parameter value and its title. Parsing and header links both use
// it, so a link the table writes is read back as the same column.
struct clientColumn {
  sortColumn column;
  std::string_view sortby;  // the parameter's value
  SafeHtml title;
};

// The order here is the order of the header cells, and renderClientConnList writes its data cells
// by hand in the same order. A column added or moved here needs the same change there, or values
// end up under the wrong title.
const clientColumn kClientColumns[] = {
    {sortColumn::SortByOKAD, "okad", SafeHtml::Constant("Server")},
    {sortColumn::SortByState, "state", SafeHtml::Constant("State")},
    {sortColumn::SortByActiveCount, "activecount", SafeHtml::Constant("Pending")},
    {sortColumn::SortBySockState, "sockstate", SafeHtml::Constant("Socket State")},
    {sortColumn::SortByLaddr, "laddr", SafeHtml::Constant("My Addr")},
    {sortColumn::SortByRaddr, "raddr", SafeHtml::Constant("Peer Addr")},
};

sortColumn sortColumnOf(const std::string& sortby) {
  for (const clientColumn& c : kClientColumns) {
    if (c.sortby == sortby) return c.column;
  }
  // A missing or unknown sortby falls back to the server name, so a plain request gets a defined
  // order. The match is exact, including case.
  return sortColumn::SortByOKAD;
}

// Whether `a` sorts before `b` by `column`, ascending.
bool lessBy(sortColumn column, const clientConnStatusSnapshot& a, const clientConnStatusSnapshot& b) {
  switch (column) {
    case sortColumn::SortByState: return a.State < b.State;
    case sortColumn::SortByActiveCount: return a.ActiveCount < b.ActiveCount;
    case sortColumn::SortBySockState: return a.SockState < b.SockState;
    case sortColumn::SortByLaddr: return a.Laddr < b.Laddr;
    case sortColumn::SortByRaddr: return a.Raddr < b.Raddr;
    case sortColumn::SortByOKAD: break;
  }
  return a.OKAD < b.OKAD;
}

}  // namespace

void renderServerConnLimits(writer& out, const std::map<std::string, std::int32_t>& limits) {
  if (limits.empty()) return;
  HtmlWriter html;
  html.Html(SafeHtml::Constant("<br>Channel limits:<br>\n"));
  for (const auto& [user, limit] : limits) {  // a map keeps its keys in byte order
    html.Html(SafeHtml::Constant("<div><b>"))
        .Text(user)
        .Html(SafeHtml::Constant("</b>: "))
        .Text(std::to_string(limit))
        .Html(SafeHtml::Constant("</div>\n"));
  }
  out.Put(std::move(html).Take());
}

std::vector<serverConnStatusSnapshot> serverSnapshotsOldestFirst(const Manager& manager) {
  std::vector<serverConnStatusSnapshot> snaps = manager.snapshotServerConnStatuses().Snaps;
  // Only the creation time is compared, so connections made at the same instant may come out in
  // either order.
  std::sort(snaps.begin(), snaps.end(),
            [](const auto& a, const auto& b) { return a.CreationTime < b.CreationTime; });
  return snaps;
}

void renderServerConnList(writer& out, const Manager& manager) {
  std::vector<serverConnStatusSnapshot> snaps = serverSnapshotsOldestFirst(manager);
  HtmlWriter html;
  html.Html(SafeHtml::Constant("<p>")).Text(countLine(snaps.size(), "server channel")).Html(SafeHtml::Constant("</p>\n"));
  html.Html(kTableStart).Html(kHeaderRow);
  // The header takes two rows. These four titles span both, while the four group titles below span
  // three columns each, so a data row must have 4 + 4 * 3 = 16 cells.
  for (SafeHtml title : {SafeHtml::Constant("Client Name"), SafeHtml::Constant("Client Address"),
                         SafeHtml::Constant("QOS"), SafeHtml::Constant("Pending")}) {
    html.Html(SafeHtml::Constant("<th align=\"left\" rowspan=\"2\">")).Html(title).Html(SafeHtml::Constant("</th>"));
  }
  for (SafeHtml title : {SafeHtml::Constant("Request"), SafeHtml::Constant("Health Checks"),
                         SafeHtml::Constant("Cancel"), SafeHtml::Constant("Channel Options")}) {
    html.Html(SafeHtml::Constant("<th class=\"l1\" colspan=\"3\">")).Html(title).Html(SafeHtml::Constant("</th>"));
  }
  html.Html(kRowEnd).Html(kHeaderRow);
  // Writes the three subtitles under each group title. The count 4 must match the titles above and
  // the kinds in the data loop below.
  for (int group = 0; group < 4; ++group) {
    html.Html(SafeHtml::Constant(
        "<th class=\"l2\">Received</th><th class=\"l2\">Bytes</th><th class=\"l2\">Last received (seconds)</th>"));
  }
  html.Html(kRowEnd).Html(kSpacerRow);
  for (const serverConnStatusSnapshot& s : snaps) {
    html.Html(kDataRow);
    connLink(html, "/rpcz/server", s.ID, s.OKAD);
    textCell(html, s.Raddr);
    textCell(html, s.QOS);
    valueCell(html, std::to_string(s.ActiveCount));
    // The kinds run from 0 to 3 in the order of the group titles. The fifth kind has no title, so
    // looping to kRequestKinds would add three cells without a header.
    for (int kind = kRequestKindRequest; kind <= kRequestKindChannelOptions; ++kind) {
      const requestStatsSnapshot& r = s.RequestStats[static_cast<std::size_t>(kind)];
      valueCell(html, std::to_string(r.Count), true);
      valueCell(html, std::to_string(r.NumBytes));
      // A kind never received shows 0 here, as does one received within the current second; the
      // count beside it tells them apart.
      valueCell(html, std::to_string(r.Last));
    }
    html.Html(kRowEnd);
  }
  html.Html(kTableEnd);
  out.Put(std::move(html).Take());
}

void renderClientConnList(writer& out, const Manager& manager, const debug::web::Request& request) {
  // Sorting works on copies because live statuses may change at any time, and a key that changes
  // during the sort would break the comparator's ordering.
  std::vector<clientConnStatusSnapshot> snaps = manager.snapshotClientConnStatuses().Snaps;
  const sortColumn column = sortColumnOf(request.FormValue("sortby"));
  // Only the exact text "true" reverses the order; any other value means ascending.
  const bool descending = request.FormValue("desc") == "true";
  // Strictly greater for descending: a comparator must be a strict weak order.
  std::sort(snaps.begin(), snaps.end(), [&](const auto& a, const auto& b) {
    return descending ? lessBy(column, b, a) : lessBy(column, a, b);
  });

  HtmlWriter html;
  html.Html(SafeHtml::Constant("<p>")).Text(countLine(snaps.size(), "client channel")).Html(SafeHtml::Constant("</p>\n"));
  html.Html(kTableStart).Html(kHeaderRow);
  for (const clientColumn& c : kClientColumns) {
    // Following the link of the column sorted ascending reverses the order.
    std::string link = "/rpcz/client?sortby=" + std::string(c.sortby);
    // With sortby=state the State link gains "&desc=true"; on the descending page it loses it
    // again, so clicks alternate. Other columns start ascending. Without parameters the Server
    // column counts as the sorted one.
    if (c.column == column && !descending) link += "&desc=true";
    html.Html(SafeHtml::Constant("<th align=\"left\"><a href=\""))
        .Url(link)
        .Html(SafeHtml::Constant("\">"))
        .Html(c.title)
        .Html(SafeHtml::Constant("</a></th>"));
  }
  html.Html(kRowEnd).Html(kSpacerRow);
  for (const clientConnStatusSnapshot& s : snaps) {
    // The base for both links in the last cell: the address leads to the peer itself and "rpcz" to
    // the same base with "/rpcz" added.
    const std::string remote = "http://" + trace::rpctrace::RemoteURL(s.Raddr);
    html.Html(kDataRow);
    connLink(html, "/rpcz/client", s.ID, s.OKAD);
    textCell(html, s.State);
    textCell(html, std::to_string(s.ActiveCount));
    textCell(html, s.SockState);
    textCell(html, s.Laddr);
    html.Html(SafeHtml::Constant("<td><a href=\""))
        .Url(remote)
        .Html(SafeHtml::Constant("\">"))
        .Text(s.Raddr)
        .Html(SafeHtml::Constant("</a>/<a href=\""))
        .Url(remote + "/rpcz")
        .Html(SafeHtml::Constant("\">rpcz</a></td>"))
        .Html(kRowEnd);
  }
  html.Html(kTableEnd);
  out.Put(std::move(html).Take());
}

}  // namespace rpc::observability::stats::rpcstats
