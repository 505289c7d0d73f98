/*
 * Renders the page of a single connection, found by the id in the request. The lookup comes first,
 * since the title depends on it; the call statistics for the peer's address follow, and then a
 * list of the connection's state. The data are copies taken from the status, so nothing here holds
 * a status's mutex while writing HTML. Ages reported by the kernel are turned into local times
 * with the manager's clock. An id that matches no status still gives a page, with a title saying
 * so and a blank target address.
 */
#include <chrono>
#include <ctime>
#include <optional>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/os/time.h"
#include "rpc/observability/stats/rpcstats/conn_pages.h"
#include "rpc/observability/stats/rpcstats/stats_page.h"

namespace rpc::observability::stats::rpcstats {

using debug::web::HtmlWriter;
using debug::web::SafeHtml;

namespace {

// The id a `channel` parameter names: 0 for text that is no number, the largest id for a
// number too large.
connID parseChannel(const std::string& text) {
  base::Result<std::uint64_t> n = base::flag::ParseUint(text);
  if (n) return connID{static_cast<std::uintptr_t>(*n)};
  // Neither fallback id can be the address of a live status, so bad input ends in the "No
  // statistics" title instead of an error path of its own.
  if (base::Is(n.error(), base::kErrRange)) return connID{UINTPTR_MAX};
  return connID{0};
}

// `t` in local time as "2006-01-02 15:04:05.5 -0700 MST", the fraction without trailing zeros.
std::string formatTime(base::TimePoint t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a moment before 1970 leaves a negative fraction. Borrowing
  // a second fixes that: -1.5 s gives secs -1 and frac -500,000,000, which become -2 and
  // 500,000,000.
  if (frac < 0) secs -= 1, frac += 1'000'000'000;
  const base::os::LocalCivilTime local = base::os::LocalTime(secs).value_or(base::os::LocalCivilTime{});
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local.tm);
  std::string out = buf;
  if (frac != 0) {
    // Nine padded digits keep the place value: 50,000,000 ns becomes ".050000000" and then ".05".
    // A zero fraction is skipped beforehand, so the trimming stops at a nonzero digit and never
    // leaves a bare point.
    std::string digits = base::Sprintf(".%09d", frac);
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  // The sign is taken off before dividing, so that hours and minutes both come out positive. An
  // offset of -12600 s gives 210 minutes and prints as "-0330".
  const std::int64_t offset_minutes = (local.utc_offset < 0 ? -local.utc_offset : local.utc_offset) / 60;
  return out + base::Sprintf(" %s%02d%02d %s", local.utc_offset < 0 ? "-" : "+", offset_minutes / 60,
                             offset_minutes % 60, local.zone);
}

// "<s> second(s) ago (<moment>)" for a moment `ms` milliseconds before `now`.
std::string relativeTime(std::uint32_t ms, base::TimePoint now) {
  // The cast keeps the fraction that integer division would drop: 1500 ms is 1.5 seconds, not 1.
  return base::Sprintf("%f second(s) ago (%s)", static_cast<double>(ms) / 1000,
                       formatTime(now - std::chrono::milliseconds(ms)));
}

void listItem(HtmlWriter& html, const std::string& text) {
  html.Html(SafeHtml::Constant("<li>")).Text(text).Html(SafeHtml::Constant("</li>\n"));
}

void writeTCPInfo(HtmlWriter& html, const TCPInfo& i, base::TimePoint now) {
  html.Html(SafeHtml::Constant("<li>Kernel TCP Stats:\n<ul>\n"));
  auto item = [&html](const char* name, const std::string& value) { listItem(html, std::string(name) + "=" + value); };
  auto num = [&item](const char* name, std::uint32_t v) { item(name, std::to_string(v)); };
  num("state", i.State);
  item("ca_state", base::Sprintf("0x%x", static_cast<unsigned>(i.Ca_state)));
  num("retransmits", i.Retransmits);
  num("probes", i.Probes);
  num("backoff", i.Backoff);
  num("options", i.Options);
  num("rto", i.Rto);
  num("ato", i.Ato);
  num("snd_mss", i.Snd_mss);
  num("rcv_mss", i.Rcv_mss);
  num("unacked", i.Unacked);
  num("sacked", i.Sacked);
  num("lost", i.Lost);
  num("retrans", i.Retrans);
  num("packets", i.Fackets);
  // These four fields are ages in milliseconds. They are measured against the one `now` passed in,
  // so the printed moments can be compared with each other.
  item("last_data_sent", relativeTime(i.Last_data_sent, now));
  item("last_ack_sent", relativeTime(i.Last_ack_sent, now));
  item("last_data_recv", relativeTime(i.Last_data_recv, now));
  item("last_ack_recv", relativeTime(i.Last_ack_recv, now));
  num("pmtu", i.Pmtu);
  num("rcv_ssthresh", i.Rcv_ssthresh);
  num("rtt", i.Rtt);
  num("rttvar", i.Rttvar);
  num("snd_ssthresh", i.Snd_ssthresh);
  num("snd_cwnd", i.Snd_cwnd);
  num("advmss", i.Advmss);
  num("reordering", i.Reordering);
  num("rcv_rtt", i.Rcv_rtt);
  num("rcv_space", i.Rcv_space);
  num("total_retrans", i.Total_retrans);
  item("tcp_congestion_control", "\"" + i.Congestion + "\"");
  html.Html(SafeHtml::Constant("</ul>\n</li>\n"));
}

// One connection for the details view.
struct mixedConnStatusSnapshot {
  connDetails details;
  std::string State;
  std::string SockState;
};

}  // namespace

void renderConnDetails(writer& out, Manager& manager, const debug::web::Request& request, const std::string& kind,
                       bool enableInstrumentation) {
  const connID id = parseChannel(request.FormValue("channel"));
  std::optional<mixedConnStatusSnapshot> conn;
  if (kind == "server") {
    // The shared_ptr keeps the status alive while its details are copied. A server connection has
    // no state texts, and the empty strings make the list below leave those items out.
    if (std::shared_ptr<ServerConnStatus> s = manager.findServerConnStatus(id)) conn = {s->details(), "", ""};
  } else if (std::shared_ptr<ClientConnStatus> c = manager.findClientConnStatus(id)) {
    clientConnStatusSnapshot snap = c->snapshot();
    // The details say "Reachable" where the table says "OK".
    conn = {c->details(), snap.State == "OK" ? "Reachable" : snap.State, snap.SockState};
  }
  writeHeader(out, conn ? conn->details.OKAD + ": Channel Stats" : "No statistics for Channel ID: " + id.String(),
              enableInstrumentation);

  if (conn) {
    // Rows are chosen by the peer's address, not by the connection, so connections that share a
    // remote address show the same figures.
    const byPeer hierarchy(conn->details.Raddr);
    statGroup group;
    for (const Key& key : keysByStatType(manager)) {
      if (!hierarchy.IsInterestingKey(key)) continue;
      statSnapshot row = newStatSnapshot(manager.snapshot(key), manager.epoch().Elapsed());
      hierarchy.SetKey(key, row);
      // Whatever is not kSent counts as received; the flag picks "Recv." or "Sent." in the row's
      // requestz link.
      row.Received = key.StatType != kSent;
      group.Snapshots.push_back(std::move(row));
    }
    // As every piece of this page, unchecked: a failed write is in `out` already.
    if (!group.Snapshots.empty()) (void)renderRpcz(out, statsPage{{}, {std::move(group)}});
  }

  HtmlWriter html;
  html.Html(SafeHtml::Constant("<h2>Detailed Channel State</h2>\n<ul>\n"));
  // Written even when no connection was found, in which case the address is blank and the list has
  // no further items.
  listItem(html, "Target Address: " + (conn ? conn->details.Raddr : ""));
  if (conn) {
    if (!conn->State.empty()) listItem(html, conn->State);
    if (!conn->SockState.empty()) listItem(html, conn->SockState);
    if (conn->details.TCPInfo) writeTCPInfo(html, *conn->details.TCPInfo, manager.epoch().clock()->Now());
    if (!conn->details.QOS.empty()) listItem(html, "TCP HRQW: " + conn->details.QOS);
  }
  html.Html(SafeHtml::Constant("</ul>\n"));
  out.Put(std::move(html).Take());
}

}  // namespace rpc::observability::stats::rpcstats
