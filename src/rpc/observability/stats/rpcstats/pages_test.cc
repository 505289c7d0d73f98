/*
 * Checks the status pages by fetching them over loopback from a manager on a fake clock, and the
 * text report by calling it directly. A test files calls or creates connections on the fixture's
 * manager, fetches a body with Page, and then picks out cells by row and column or compares
 * positions in the text. The write failure is tested with a response writer local to that test,
 * without the loopback server. The per-user limits live outside the fixture, which therefore
 * resets them after each test.
 */
#include "rpc/observability/stats/rpcstats/pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/registry/registry.h"
#include "base/testutil/log_capture.h"
#include "debug/requestz/trace.h"
#include "debug/web/mux.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/envaddr/envaddr.h"
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"

namespace rpc::observability::stats::rpcstats {
namespace {

using std::chrono::seconds;
using debug::web::testing::FetchedPage;
using debug::web::testing::HtmlProblems;

// Makes one call whose elapsed, minimum, maximum and server times are equal; the default of
// 2'000'000 ns shows as 2 ms. The sizes are round so that one call a second reads 0.500 in the
// input columns and 1.000 in the output columns, which are in units of 10^6 bytes a second.
Stat PageCall(int cls = kClassOK, std::int64_t ns = 2'000'000) {
  Stat s;
  s.Status = cls;
  s.Elapsed = s.MinElapsed = s.MaxElapsed = s.ServerElapsed = ns;
  s.RequestBytes = 500'000;
  s.ResponseBytes = 1'000'000;
  return s;
}

// The search resumes one character after the start of each hit, so overlapping matches count as
// well: "aa" is found twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The texts of the cells of the data row that holds `marker`.
std::vector<std::string> RowCells(const std::string& body, const std::string& marker) {
  std::size_t at = body.find(marker);
  if (at == std::string::npos) return {};
  // Searches backwards for the row's start and forwards for its end, so the marker may stand in
  // whichever cell suits. The first occurrence of the marker decides; to reach a later table the
  // caller passes a shortened body.
  std::size_t start = body.rfind("<tr", at), end = body.find("</tr>", at);
  std::string row = body.substr(start, end - start);
  std::vector<std::string> cells;
  // The lazy group stops at the nearest closing tag, which keeps neighbouring cells apart. The dot
  // does not match a line break, so a cell whose content spans lines would be passed over.
  static const std::regex cell("<td[^>]*>(.*?)</td>");
  for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator(); ++it) {
    cells.push_back((*it)[1]);
  }
  return cells;
}

// Cell index of a statistics row: group 0 count, 1 average, 2 maximum, 3 rate, 4 input,
// 5 output, 6 RPC errors, 7 application errors; period 0 minute, 1 hour, 2 total.
std::size_t StatCell(int group, int period) { return static_cast<std::size_t>(1 + 3 * group + period); }

// Every href on the page.
std::vector<std::string> Links(const std::string& body) {
  std::vector<std::string> links;
  // Captures the raw attribute text without undoing the escapes, which is why the expected links
  // in the tests contain an escaped ampersand.
  static const std::regex href("href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), href); it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[1]);
  }
  return links;
}

// Gives a connection fixed socket figures, so that the details page can be compared with exact
// text. Fields that Listen leaves alone keep the defaults of TCPInfo; the details test relies on
// this for the time of the last acknowledgement sent.
class FixedTCPCounter final : public ActiveCounter, public TCPListener {
 public:
  std::int64_t ActiveCount() override { return 2; }
  TCPInfo Listen() override {
    TCPInfo i;
    i.State = 1;
    // The details page prints this field in hexadecimal, shows Fackets under the name "packets",
    // and turns Last_data_sent from milliseconds into seconds, so 1500 reads 1.500000.
    i.Ca_state = 0x1a;
    i.Fackets = 77;
    i.Last_data_sent = 1500;
    i.Rtt = 250;
    i.Congestion = "cubic";
    return i;
  }
};

// A manager on a fake clock whose pages are served over loopback as the handlers serve them.
struct PagesFixture : ::testing::Test {
  // Declared ahead of the manager, which is built from it: members are initialized in the order of
  // their declaration.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  Manager manager{clock, Switches{.statsByService = true, .statsByCommand = true, .statsByPeer = true}};
  // The handlers read this at each request, so a test can still change it after SetUp has run.
  bool instrumentation = true;
  debug::web::Mux mux;
  // Created in SetUp once the mux has its handlers. As the last member it is destroyed first,
  // before the mux and the manager that its requests use.
  std::unique_ptr<debug::web::testing::LoopbackPages> pages;

  void SetUp() override {
    mux.Handle("/rpcz", [this](debug::web::ResponseWriter& w, const debug::web::Request&) {
      RenderStatsPage(manager, w, instrumentation);
    });
    for (std::string kind : {"client", "server"}) {
      // The kind is captured by copy because the handler outlives the loop variable; a reference
      // would dangle by the first request.
      mux.Handle("/rpcz/" + kind, [this, kind](debug::web::ResponseWriter& w, const debug::web::Request& r) {
        RenderStatusTable(manager, w, r, kind, instrumentation);
      });
    }
    pages = std::make_unique<debug::web::testing::LoopbackPages>(mux);
  }
  void TearDown() override { SetUserLimits(""); }

  // Sets the per-user limits in force as the option "rpc_connection_limit_per_user" does.
  static void SetUserLimits(std::string_view text) {
    // A failed ASSERT returns from this helper only: the update is skipped, but the calling test
    // goes on.
    ASSERT_FALSE(policy::userconnectionlimitconfig::Config().flag_limits().Set(text));
    policy::userconnectionlimitconfig::Config().UpdateUserLimits();
  }

  // The page's body, checked to be well-formed HTML.
  std::string Page(const std::string& target) {
    FetchedPage page = pages->Get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(HtmlProblems(page.body), "") << target;
    return page.body;
  }
  void File(const std::string& service, const std::string& method, int n, base::Duration age = {},
            int cls = kClassOK, const std::string& peer = "*") {
    // The calls are filed as sent ones, dated `age` before the clock's present, so a call can lie
    // outside a window without the clock being moved. Note that Key takes the peer before the
    // method, while this helper takes it last.
    for (int i = 0; i < n; ++i) manager.Add(clock->Now() - age, Key{"S", service, peer, method, "*"}, PageCall(cls));
  }
};

TEST_F(PagesFixture, WithoutCallsTheStatisticsPageShowsTheStatusTableAndTwoEmptyTables) {
  instrumentation = false;
  // This is a trace and not a filed call: it adds a family to the request-trace table at the top
  // and leaves the statistics tables empty.
  debug::requestz::New("Sent.Status", "Ping")->Finish();
  std::string body = Page("/rpcz");
  EXPECT_NE(body.find("<title>RPC Stats</title>"), std::string::npos);
  EXPECT_LT(body.find("<table class=\"families\">"), body.find("<td class=\"family\">Sent.Status</td>"))
      << "the request-trace status table";
  EXPECT_LT(body.find("Sent.Status"), body.find("<h2>Sent</h2>"));
  EXPECT_LT(body.find("<h2>Sent</h2>"), body.find("<h2>Received</h2>"));
  // Two column headings show that both tables are drawn, and the absence of the data rows' colour
  // shows that neither has a row.
  EXPECT_EQ(Occurrences(body, "<th align=\"left\" rowspan=\"2\">Service</th>"), 2u);
  EXPECT_EQ(Occurrences(body, "<tr bgcolor=\"#b0edd0\">"), 0u);
  EXPECT_NE(body.find("RPC instrumentation is disabled."), std::string::npos);
  EXPECT_NE(body.find("<a href=\"/rpcz/client\">clients</a>, <a href=\"/rpcz/server\">servers</a>"), std::string::npos);
}

TEST_F(PagesFixture, StatisticsRowsShowCountsLatenciesRatesAndErrors) {
  // Only 30 s have passed since the start, so the rate divides by 30 and not by 60: 30 calls give
  // 1.000 a second, where a full minute would give 0.500.
  clock->Advance(seconds(30));
  File("Busy", "Often", 30);           // 30 calls in the last minute, 30 s after start
  // At 120 s back these calls are too old for the minute columns but still count in the total,
  // which separates the two.
  File("Idle", "Earlier", 1500, seconds(120));
  // One call of each class from 0 to 8. Of the nine, six show as RPC errors and one as an
  // application error; class 1 and the OK call show as neither.
  for (int cls = 0; cls <= 8; ++cls) File("Mixed", "Each", 1, {}, cls);
  // Has the same service and method as the 30 sent calls, but must land in the second table and
  // leave their count unchanged.
  manager.Add(clock->Now(), Key{"R", "Busy", "*", "Often", "*"}, PageCall());
  std::string body = Page("/rpcz");

  std::vector<std::string> often = RowCells(body, ">Often</span>");
  // A row has 25 cells: the name, then three periods for each of eight groups. The last index is 1
  // + 3 * 7 + 2 = 24.
  ASSERT_EQ(often.size(), 25u);
  EXPECT_EQ(often[StatCell(0, 0)], "30");
  EXPECT_EQ(often[StatCell(1, 0)], "2") << "2 ms on average";
  EXPECT_EQ(often[StatCell(3, 0)], "1.000") << "the window is 30 s, not 60";
  EXPECT_EQ(often[StatCell(3, 2)], "1.000");
  // 30 calls of 500'000 bytes are 15'000'000 bytes, which over 30 s make 500'000 a second.
  EXPECT_EQ(often[StatCell(4, 0)], "0.500") << "10^6 bytes a second";
  EXPECT_EQ(often[StatCell(5, 0)], "1.000");

  std::vector<std::string> earlier = RowCells(body, ">Earlier</span>");
  ASSERT_EQ(earlier.size(), 25u);
  EXPECT_EQ(earlier[StatCell(0, 0)], " ") << "no call in the last minute";
  EXPECT_EQ(earlier[StatCell(1, 0)], "0");
  EXPECT_EQ(earlier[StatCell(2, 0)], "0");
  // The total of 1500 is shortened to thousands with three decimals.
  EXPECT_EQ(earlier[StatCell(0, 2)], "1.500K");

  std::vector<std::string> each = RowCells(body, ">Each</span>");
  ASSERT_EQ(each.size(), 25u);
  EXPECT_EQ(each[StatCell(6, 2)], "6") << "neither OK, class 1 nor application errors";
  EXPECT_EQ(each[StatCell(7, 2)], "1");

  // Service rows link their request traces and come before their methods; received calls
  // are in their own table.
  std::size_t received = body.find("<h2>Received</h2>");
  EXPECT_LT(body.find("<a href=\"/requestz?fam=Sent.Busy&amp;b=0\">Busy</a>"), body.find(">Often</span>"));
  EXPECT_GT(body.find("<a href=\"/requestz?fam=Recv.Busy&amp;b=0\">Busy</a>"), received);
  // The body is cut at the second heading because RowCells takes the first match, which would
  // otherwise be the sent row with its 30 calls.
  EXPECT_EQ(RowCells(body.substr(received), ">Often</span>")[StatCell(0, 2)], "1");
}

TEST_F(PagesFixture, AFailedWriteIsLoggedAsAWarningAndThePageEndStillWritten) {
  // Refuses the statistics tables, takes everything else.
  struct FailingWriter final : debug::web::ResponseWriter {
    cloud::platform::http::Header& Header() override { return header; }
    void WriteHeader(int) override {}
    base::Error Write(std::string_view bytes) override {
      // The heading is looked for within the bytes of a single call, so it has to arrive unsplit
      // for the failure to happen. Later writes succeed again, which lets the test see the footer.
      if (bytes.find("<h2>Sent</h2>") != std::string_view::npos) return base::Error("connection reset");
      body += bytes;
      return {};
    }
    cloud::platform::http::Header header;
    std::string body;
  } w;
  base::testutil::LogCapture log;
  RenderStatsPage(manager, w, true);
  ASSERT_EQ(log.lines().size(), 1u);
  // A log line starts with the letter of its severity, W for a warning.
  EXPECT_EQ(log.lines()[0].substr(0, 1), "W");
  EXPECT_NE(log.lines()[0].find("rpc: Failed executing rpcz template: connection reset"), std::string::npos);
  EXPECT_NE(w.body.find("</html>"), std::string::npos);
}

TEST_F(PagesFixture, ClientTableSortsByTheChosenColumnAndLinksTheReverseOrder) {
  std::shared_ptr<ClientConnStatus> up = manager.NewClientConnStatus("b-up");
  up->SetReachable(true);
  manager.NewClientConnStatus("a-down");
  struct Case {
    std::string query;
    std::string first, second;  // names in the order shown
    std::string reversing;       // the sortby of the one header link with "&desc=true", if any
  };
  // The column in force links to its own reverse order, and once that order is shown, as in the
  // third case, no link asks for it again. An unknown column falls back to the default one and
  // "yes" does not count as true, so the fourth case behaves like the first.
  const Case cases[] = {
      {"", "a-down", "b-up", "okad"},
      {"?sortby=state", "b-up", "a-down", "state"},        // "OK" < "Unreachable"
      {"?sortby=state&desc=true", "a-down", "b-up", ""},
      {"?sortby=bogus&desc=yes", "a-down", "b-up", "okad"},
  };
  for (const Case& c : cases) {
    std::string body = Page("/rpcz/client" + c.query);
    EXPECT_NE(body.find("<p>2 client channels:</p>"), std::string::npos);
    EXPECT_LT(body.find(">" + c.first + "</a>"), body.find(">" + c.second + "</a>")) << c.query;
    for (const std::string& link : Links(body)) {
      if (link.find("sortby=") == std::string::npos) continue;
      bool reverses = link.find("desc=true") != std::string::npos;
      // Both sides are truth values: a link may ask for the descending order exactly when it is
      // the expected one. With an empty `reversing` no header link equals the right-hand side, so
      // none may ask for it.
      EXPECT_EQ(reverses, link == "/rpcz/client?sortby=" + c.reversing + "&amp;desc=true") << c.query << " " << link;
    }
  }
  up->SetAddrs("127.0.0.1:4000", "127.0.0.2:80");
  std::vector<std::string> row = RowCells(Page("/rpcz/client?sortby=state&desc=true"), ">b-up</a>");
  ASSERT_EQ(row.size(), 6u);
  // The channel was marked reachable but its socket was never reported as connected, hence "OK"
  // beside "Closed".
  EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
            (std::vector<std::string>{"OK", "0", "Closed", "127.0.0.1:4000",
                                      "<a href=\"http://127.0.0.2:80\">127.0.0.2:80</a>/"
                                      "<a href=\"http://127.0.0.2:80/rpcz\">rpcz</a>"}));
}

TEST_F(PagesFixture, TheCompanionServiceLinksToItsMonitoringPort) {
  // The registry state, the address hook and the monitoring address are not part of the fixture,
  // and TearDown does not restore them. The test does so in its last lines, so that later tests do
  // not see these settings.
  halvane::registry::SetInitializedForTest(true);
  host::envaddr::ResetForTest();
  host::envaddr::SetRuntimeAddressHook([] { return std::string("/run/tovrask/socket"); });
  // This channel's target equals the address that the hook returns. The channel "other" has a
  // different target and serves as the control: its link must stay the same once the monitoring
  // address is set.
  manager.NewClientConnStatus("companion")->SetAddrs("local", "/run/tovrask/socket");
  manager.NewClientConnStatus("other")->SetAddrs("local", "127.0.0.3:80");
  // The socket path begins with a slash of its own, so the link has three slashes after the
  // scheme.
  const std::string companionCell = "<a href=\"http:///run/tovrask/socket\">/run/tovrask/socket</a>";
  // Until start-up has read the monitoring address, the companion's own address is linked.
  EXPECT_EQ(RowCells(Page("/rpcz/client"), ">companion</a>").back().find(companionCell), 0u);

  trace::rpctrace::SetMonitorAddressForTest("tovraskmon:8888");
  const std::string body = Page("/rpcz/client");
  // Only the link's destination changes to the monitoring address; the text shown remains the
  // channel's own target.
  EXPECT_EQ(RowCells(body, ">companion</a>").back(),
            "<a href=\"http://tovraskmon:8888\">/run/tovrask/socket</a>/"
            "<a href=\"http://tovraskmon:8888/rpcz\">rpcz</a>");
  EXPECT_EQ(RowCells(body, ">other</a>").back().find("<a href=\"http://127.0.0.3:80\">"), 0u);
  trace::rpctrace::SetMonitorAddressForTest("");
  host::envaddr::ResetForTest();
  halvane::registry::SetInitializedForTest(false);
}

TEST_F(PagesFixture, ChannelCountsUseTheSingularForExactlyOne) {
  EXPECT_NE(Page("/rpcz/server").find("<p>0 server channels:</p>"), std::string::npos);
  EXPECT_NE(Page("/rpcz/client").find("<p>0 client channels:</p>"), std::string::npos);
  manager.NewServerConnStatus(nullptr, "[::1]:80", "[::1]:5000");
  manager.NewClientConnStatus("b");
  std::string server = Page("/rpcz/server");
  EXPECT_NE(server.find("<title>RPC server channel summary</title>"), std::string::npos);
  EXPECT_NE(server.find("<p>1 server channel:</p>"), std::string::npos);
  // A server connection exists at this point too, so the count of one also shows that the client
  // page leaves it out.
  EXPECT_NE(Page("/rpcz/client").find("<p>1 client channel:</p>"), std::string::npos);
}

TEST_F(PagesFixture, ServerTableShowsTheReceiptsOfEachKind) {
  std::shared_ptr<ServerConnStatus> s = manager.NewServerConnStatus(nullptr, "[::1]:80", "[::1]:5000");
  s->SetQOS(host::netqos::AF2);
  s->RecordRequest(kRequestKindRequest, 100);
  s->RecordRequest(kRequestKindChannelOptions, 7);
  // Moved on after the receipts, so that their age in seconds is 5 and cannot be mistaken for a
  // default of zero.
  clock->Advance(seconds(5));
  std::vector<std::string> row = RowCells(Page("/rpcz/server"), "[::1]:5000</a>");
  ASSERT_EQ(row.size(), 16u);
  EXPECT_EQ(row[0], "<a href=\"/rpcz/server?channel=" + s->id().String() + "\">[::1]:5000</a>");
  // The last twelve cells are four groups of three: receipts, bytes and age in seconds. Requests
  // give 1, 100, 5 and channel options 1, 7, 5, while the two kinds between them received nothing
  // and show zeros.
  EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
            (std::vector<std::string>{"[::1]:5000", "AF2", "0", "1", "100", "5", "0", "0", "0", "0", "0", "0", "1",
                                      "7", "5"}));
}

TEST_F(PagesFixture, UserLimitsAppearOnlyWhenThereAreAny) {
  EXPECT_EQ(Page("/rpcz/server").find("Channel limits:"), std::string::npos);
  // Given out of order on purpose: the page has to sort by name, and "<" comes before the letters
  // in ASCII, so the expected order is <script>, amy, zed.
  SetUserLimits("zed:3,<script>:10,amy:5");
  std::string body = Page("/rpcz/server");
  EXPECT_NE(body.find("<br>Channel limits:<br>"), std::string::npos);
  EXPECT_LT(body.find("<b>&lt;script&gt;</b>: 10"), body.find("<b>amy</b>: 5"));
  EXPECT_LT(body.find("<b>amy</b>: 5"), body.find("<b>zed</b>: 3"));
}

TEST_F(PagesFixture, DetailsOfAChannelShowItsStateTCPFiguresAndPeerStatistics) {
  // The expected times are written in UTC, so the zone is fixed for the whole process. The C
  // library takes up the change through tzset, and the end of the test undoes it in the same two
  // steps.
  base::SetEnv("TZ", "UTC");
  ::tzset();
  auto counter = std::make_shared<FixedTCPCounter>();
  std::shared_ptr<ClientConnStatus> c = manager.NewClientConnStatus("backend:80");
  c->SetAddrs("127.0.0.1:4000", "127.0.0.9:80");
  c->SetReachable(true);
  c->SetSockConnected(true);
  c->SetActiveCounter(counter);
  c->SetQOS(host::netqos::LLQ);
  File("Echo", "Ping", 3, {}, kClassOK, "127.0.0.9:80");
  // Differs from the calls above by the peer alone. A details page that ignored the peer would add
  // them up to 7 instead of showing 3.
  File("Echo", "Ping", 4, {}, kClassOK, "127.0.0.8:80");

  EXPECT_EQ(RowCells(Page("/rpcz/client"), ">backend:80</a>").at(1), "OK");
  std::string body = Page("/rpcz/client?channel=" + c->id().String());
  EXPECT_NE(body.find("<title>backend:80: Channel Stats</title>"), std::string::npos);
  EXPECT_EQ(RowCells(body, ">Ping</span>").at(StatCell(0, 2)), "3") << "only this peer's calls";
  // The items are matched as one string, which checks their order and that nothing stands between
  // them.
  EXPECT_NE(body.find("<li>Target Address: 127.0.0.9:80</li>\n<li>Reachable</li>\n<li>Connected</li>\n"
                      "<li>Kernel TCP Stats:"),
            std::string::npos);
  EXPECT_NE(body.find("<li>TCP HRQW: LLQ</li>"), std::string::npos);

  std::vector<std::string> names;
  // Matches items of the form name=value with lowercase letters and underscores in the name, so
  // the address and state items are left out. Comparing the whole list then fixes the order of the
  // fields as well as their presence.
  static const std::regex item("<li>([a-z_]+)=");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "state", "ca_state", "retransmits", "probes", "backoff", "options", "rto", "ato", "snd_mss",
                       "rcv_mss", "unacked", "sacked", "lost", "retrans", "packets", "last_data_sent",
                       "last_ack_sent", "last_data_recv", "last_ack_recv", "pmtu", "rcv_ssthresh", "rtt", "rttvar",
                       "snd_ssthresh", "snd_cwnd", "advmss", "reordering", "rcv_rtt", "rcv_space", "total_retrans",
                       "tcp_congestion_control"}));
  EXPECT_NE(body.find("<li>ca_state=0x1a</li>"), std::string::npos);
  EXPECT_NE(body.find("<li>packets=77</li>"), std::string::npos);
  // The fake clock stands at 22:13:20, and 1500 ms earlier is 22:13:18.5. The acknowledgement time
  // below was left at zero and so shows the present.
  EXPECT_NE(body.find("<li>last_data_sent=1.500000 second(s) ago (2023-11-14 22:13:18.5 +0000 UTC)</li>"),
            std::string::npos);
  EXPECT_NE(body.find("<li>last_ack_sent=0.000000 second(s) ago (2023-11-14 22:13:20 +0000 UTC)</li>"),
            std::string::npos);
  // The name is printed within quotes, and these are escaped like other text.
  EXPECT_NE(body.find("<li>tcp_congestion_control=&#34;cubic&#34;</li>"), std::string::npos);
  base::UnsetEnv("TZ");
  ::tzset();
}

TEST_F(PagesFixture, AnUnknownChannelGivesAnEmptyDetailsPage) {
  std::shared_ptr<ServerConnStatus> server = manager.NewServerConnStatus(nullptr, "l", "r");
  // The parameter follows its base prefix: 12 is decimal and gives 0xc, while 0o17 is octal, 15,
  // and gives 0xf. Text that is no number becomes 0, and a number too large becomes the greatest
  // 64-bit value. Each case still gets a complete page with status 200.
  const std::pair<std::string, std::string> cases[] = {
      {"0x1", "0x1"},
      {"12", "0xc"},
      {"0o17", "0xf"},
      {"zzz", "0x0"},
      {"99999999999999999999999", "0xffffffffffffffff"},
      {server->id().String(), server->id().String()},  // a server's id among the clients
  };
  for (const auto& [channel, id] : cases) {
    std::string body = Page("/rpcz/client?channel=" + channel);
    EXPECT_NE(body.find("<title>No statistics for Channel ID: " + id + "</title>"), std::string::npos) << channel;
    EXPECT_NE(body.find("<ul>\n<li>Target Address: </li>\n</ul>"), std::string::npos) << channel;
    EXPECT_EQ(body.find("<table"), std::string::npos) << channel;
  }
  // The same id finds its connection on the server page, so the empty page above comes from asking
  // among the clients and not from a bad id.
  EXPECT_NE(Page("/rpcz/server?channel=" + server->id().String()).find("<title>r: Channel Stats</title>"),
            std::string::npos);
}

TEST_F(PagesFixture, NamesAndAddressesFromPeersAreEscapedAndLinksQuoted) {
  // Goes into each place where a name or address is supplied from outside: channel, addresses,
  // service, method, peer and user limit. Each of the five pages fetched below therefore has to
  // show its escaped form.
  const std::string evil = "<script>alert(1)</script>";
  const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;";
  std::shared_ptr<ClientConnStatus> c = manager.NewClientConnStatus(evil);
  c->SetAddrs("\"l\"", evil);
  std::shared_ptr<ServerConnStatus> s = manager.NewServerConnStatus(nullptr, "l", evil);
  File(evil, evil, 1, {}, kClassOK, evil);
  SetUserLimits(evil + ":1");
  for (const std::string& target :
       {std::string("/rpcz"), std::string("/rpcz/client"), std::string("/rpcz/server"),
        "/rpcz/client?channel=" + c->id().String(), "/rpcz/server?channel=" + s->id().String()}) {
    std::string body = Page(target);
    // Searched without the closing bracket, so that a script tag with attributes would be found as
    // well.
    EXPECT_EQ(body.find("<script"), std::string::npos) << target;
    EXPECT_NE(body.find(escaped), std::string::npos) << target;
    // Matches a link whose value does not begin with a double quote. Without quotes, a space in an
    // address would end the attribute and let the rest be read as further attributes.
    static const std::regex unquoted("href=[^\"]");
    EXPECT_FALSE(std::regex_search(body, unquoted)) << target;
  }
  EXPECT_NE(Page("/rpcz/client?channel=" + c->id().String()).find("<title>" + escaped + ": Channel Stats</title>"),
            std::string::npos);
}

TEST_F(PagesFixture, ServerReportListsTheNewestFiveOfEachGroup) {
  std::vector<std::shared_ptr<ServerConnStatus>> conns;
  // The clock moves one second after each creation, so at the end r0 is 7 s old and r6 is 1 s old,
  // which is the 7 - i in `line`.
  for (int i = 0; i < 7; ++i) {
    conns.push_back(manager.NewServerConnStatus(nullptr, "l", "r" + std::to_string(i)));
    clock->Advance(seconds(1));
  }
  conns[0]->RecordRequest(kRequestKindChannelOptions, 1);  // established, no requests
  // A request alone does not make a connection established. r6 is thus expected under the pending
  // ones and again under those with requests, while the count in brackets stays 0.
  conns[6]->RecordRequest(kRequestKindRequest, 1);         // still pending, with a request
  // Changes how the report names the peer: "task with addr r6" instead of the bare address.
  conns[6]->SetOKAD("task");
  auto line = [&](int i, const std::string& peer) {
    return "<ServerConn " + conns[static_cast<std::size_t>(i)]->id().String() + " from " + peer + "; age " +
           std::to_string(7 - i) + "s>\n";
  };
  // Six connections are pending, r1 to r6, but r1 is not listed because r6 down to r2 fill the
  // five places.
  EXPECT_EQ(ServerConnDebugInfo(manager),
            "6 pending and 1 established connections (of which 0 had requests).\n"
            "Most recent pending connections:\n" +
                line(6, "task with addr r6") + line(5, "r5") + line(4, "r4") + line(3, "r3") + line(2, "r2") +
                "Most recent established connections without requests:\n" + line(0, "r0") +
                "Most recent connections with requests:\n" + line(6, "task with addr r6"));
}

}  // namespace
}  // namespace rpc::observability::stats::rpcstats
