/*
 * Renders call statistics as HTML tables, one per direction. RenderStatsPage takes the manager's
 * keys in text order, turns each interesting one into a row of minute, hour and total figures, and
 * sorts the rows into a sent and a received group. renderRpcz then writes the status table and the
 * groups to the response, stopping at the first write error. The header and footer are written
 * around it in either case.
 */
#include "rpc/observability/stats/rpcstats/stats_page.h"

#include <algorithm>

#include "base/log/log.h"
#include "debug/requestz/page.h"
#include "rpc/observability/stats/rpcstats/pages.h"

namespace rpc::observability::stats::rpcstats {

using debug::web::HtmlWriter;
using debug::web::SafeHtml;

namespace {

// Two header rows: the Service cell spans both, and each title spans the three period columns
// named in the second row.
void writeGroupHead(HtmlWriter& html, const std::string& direction) {
  if (!direction.empty()) html.Html(SafeHtml::Constant("<h2>")).Text(direction).Html(SafeHtml::Constant("</h2>\n"));
  html.Html(kTableStart).Html(kHeaderRow).Html(SafeHtml::Constant("<th align=\"left\" rowspan=\"2\">Service</th>"));
  for (SafeHtml title : {SafeHtml::Constant("Count"), SafeHtml::Constant("Avg latency (ms)"),
                         SafeHtml::Constant("Max latency (ms)"), SafeHtml::Constant("Rate (rpc/s)"),
                         SafeHtml::Constant("Input (MiB/s)"), SafeHtml::Constant("Output (MiB/s)"),
                         SafeHtml::Constant("RPC errors"), SafeHtml::Constant("App errors")}) {
    html.Html(SafeHtml::Constant("<th class=\"l1\" colspan=\"3\">")).Html(title).Html(SafeHtml::Constant("</th>"));
  }
  html.Html(kRowEnd).Html(kHeaderRow);
  // Eight groups of three match the eight titles above and the eight triples in writeRow; a column
  // added in one place needs the same change in the others, in the same order.
  for (int group = 0; group < 8; ++group) {
    html.Html(SafeHtml::Constant("<th class=\"l2\">Min.</th><th class=\"l2\">Hr.</th><th class=\"l2\">Tot.</th>"));
  }
  html.Html(kRowEnd).Html(kSpacerRow);
}

void writeRow(HtmlWriter& html, const statSnapshot& row) {
  html.Html(kDataRow).Html(SafeHtml::Constant("<td>"));
  // A row with a service name is the bold, linked heading line; one without it is an indented
  // method line.
  if (!row.Service.empty()) {
    html.Html(SafeHtml::Constant("<b><a href=\""))
        .Url(row.RequestzLink())
        .Html(SafeHtml::Constant("\">"))
        .Text(row.Service)
        .Html(SafeHtml::Constant("</a></b>"));
  } else {
    html.Html(SafeHtml::Constant("<span style=\"padding-left: 1em\">"))
        .Text(row.Method)
        .Html(SafeHtml::Constant("</span>"));
  }
  html.Html(SafeHtml::Constant("</td>"));
  // The comma operator evaluates left to right, so the cells come out as minute, hour, total. Just
  // the first cell of a triple passes the extra flag.
  auto counts = [&html](std::int64_t m, std::int64_t h, std::int64_t t) {
    valueCell(html, FormatCount(m), true), valueCell(html, FormatCount(h)), valueCell(html, FormatCount(t));
  };
  auto ms = [&html](base::Duration m, base::Duration h, base::Duration t) {
    valueCell(html, FormatMs(m), true), valueCell(html, FormatMs(h)), valueCell(html, FormatMs(t));
  };
  auto rates = [&html](double m, double h, double t) {
    valueCell(html, FormatRate(m), true), valueCell(html, FormatRate(h)), valueCell(html, FormatRate(t));
  };
  counts(row.CountMinute, row.CountHour, row.CountTotal);
  ms(row.AvgLatencyMinute, row.AvgLatencyHour, row.AvgLatencyTotal);
  ms(row.MaxLatencyMinute, row.MaxLatencyHour, row.MaxLatencyTotal);
  rates(row.RpcRateMinute, row.RpcRateHour, row.RpcRateTotal);
  rates(row.InputRateMinute, row.InputRateHour, row.InputRateTotal);
  rates(row.OutputRateMinute, row.OutputRateHour, row.OutputRateTotal);
  counts(row.RpcErrorsMinute, row.RpcErrorsHour, row.RpcErrorsTotal);
  counts(row.AppErrorsMinute, row.AppErrorsHour, row.AppErrorsTotal);
  html.Html(kRowEnd);
}

}  // namespace

base::Error renderRpcz(writer& out, const statsPage& page) {
  if (base::Error err = out.Write(page.StatusTable)) return err;
  for (const statGroup& group : page.StatGroups) {
    HtmlWriter html;
    writeGroupHead(html, group.Direction);
    for (const statSnapshot& row : group.Snapshots) writeRow(html, row);
    html.Html(kTableEnd);
    // Each group is built in memory and written in one piece, so a failed write keeps later groups
    // from being rendered at all.
    if (base::Error err = out.Write(std::move(html).Take())) return err;
  }
  return {};
}

std::vector<Key> keysByStatType(const Manager& manager) {
  std::vector<std::pair<std::string, Key>> texts;
  // std::move is just a cast here; the key is moved from when the pair is built, after String()
  // has been evaluated. Keeping the text beside the key also spares the sort from formatting keys
  // at each comparison.
  for (Key& key : manager.Keys()) texts.emplace_back(key.String(), std::move(key));
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Key> keys;
  keys.reserve(texts.size());
  for (auto& [text, key] : texts) keys.push_back(std::move(key));
  return keys;
}

void RenderStatsPage(Manager& manager, debug::web::ResponseWriter& w, bool enableInstrumentation) {
  w.Header().Set("Content-Type", debug::web::kHtmlContentType);
  // The order matters: index 0 is filled with sent rows and index 1 with received ones below.
  statsPage page{debug::requestz::StatusTableHTML(), {{"Sent", {}}, {"Received", {}}}};
  const byServiceByCommand hierarchy;
  // Rows are appended in sorted key order, and splitting them by direction keeps that order within
  // each group.
  for (const Key& key : keysByStatType(manager)) {
    if (!hierarchy.IsInterestingKey(key)) continue;
    statSnapshot row = newStatSnapshot(manager.snapshot(key), manager.epoch().Elapsed());
    hierarchy.SetKey(key, row);
    if (key.StatType == kSent) {
      page.StatGroups[0].Snapshots.push_back(std::move(row));
    } else {
      row.Received = true;
      page.StatGroups[1].Snapshots.push_back(std::move(row));
    }
  }
  writer out(w);
  writeHeader(out, "RPC Stats", enableInstrumentation);
  if (base::Error err = renderRpcz(out, page)) {
    // An error recorded by the writer itself means the output failed, which is logged as a
    // warning; any other rendering error is logged as an error.
    if (out.err()) {
      base::log::Warningf("rpc: Failed executing rpcz template: %v", err);
    } else {
      base::log::Errorf("rpc: Failed executing rpcz template: %v", err);
    }
  }
  writeFooter(out);
}

}  // namespace rpc::observability::stats::rpcstats
