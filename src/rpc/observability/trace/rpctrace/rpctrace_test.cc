// The per-call trace: its text and HTML summaries, what it hands its request trace, and its
// payload events under the print-length option.
#include "rpc/observability/trace/rpctrace/rpctrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/registry/registry.h"
#include "base/status/status.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/trace/span.h"
#include "debug/web/testing/loopback_pages.h"
#include "host/envaddr/envaddr.h"
#include "rpc/observability/trace/rpctrace/payload_event.h"
#include "rpc/observability/trace/rpctrace/rpc_annotations.pb.h"
#include "rpc/observability/trace/rpctrace/testing/recording_request_trace.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc::observability::trace::rpctrace {
namespace {

// The fixture swaps in a recorder for the request traces, so a test reads what a Trace handed over
// (family, title, events, failure and closing) from traces_.last() after Start. A fresh recorder
// for each test keeps one test's request traces out of the next.
class RpcTraceTest : public ::testing::Test {
 protected:
  // Init may run once per process, so it sits here and not in SetUp, which would repeat it before
  // each test. The status space is set up too, since the Finish test prints RPC status codes by
  // name.
  static void SetUpTestSuite() {
    rpcstatus::Init();
    Init();
  }
  // The monitoring address is state of the whole process. Left in place, it would turn up in the
  // links of whichever test runs next.
  void TearDown() override { SetMonitorAddressForTest(""); }

  testing::ScopedRecordingRequestTraces traces_;
};

NetAddr tcp(base::Bytes ip, int port) { return NetAddr{"tcp", std::move(ip), port, ""}; }

// A client call to a cluster task, every fact set.
std::shared_ptr<Trace> clientCallToTask(std::string user = "alice") {
  // The trace is held by a shared_ptr from the start, as Start requires. The user name is a
  // parameter so that a test can put markup into an otherwise complete call.
  auto t = std::make_shared<Trace>();
  t->SetClientInfo({.FailFast = true});
  t->SetLifetime({.Deadline = std::chrono::milliseconds(1500)});
  t->SetAuth({.Security = "ssl", .Encrypted = true, .Signed = true, .PrivacyBoosted = true});
  Network n;
  n.RemoteAddr = tcp({10, 1, 2, 3}, 443);
  n.Peer.User = std::move(user);
  n.Peer.SecurityRealm = "prod";
  // With the cluster job facts set, the summary gains cell, job and task_id; the peers in the
  // tests below leave them unset and show none of the three.
  n.Peer.IsOstrelJob = true;
  n.Peer.OstrelCell = "xy";
  n.Peer.Job = "storage";
  n.Peer.Task = 7;
  n.Protocol = "tcp";
  n.QOS = host::netqos::AF1;
  t->SetNetwork(n);
  return t;
}

TEST_F(RpcTraceTest, ClientSummaryOfAClusterTaskPeer) {
  auto t = clientCallToTask();
  EXPECT_EQ(t->String(),
            "RPC: to 10.1.2.3:443 deadline:1.50s fail_fast:true security:ssl user:alice security_realm:prod "
            "cell:xy job:storage task_id:7 hrqw[AF1] (privacy boosted)");
  // The HTML carries the same facts as the text, with newlines in some places where the text has
  // spaces. The link ends in rid=0 because the trace has not been started and so has no span id
  // yet.
  EXPECT_EQ(t->HTML().str(),
            "RPC:\nto <a href=\"http://10.1.2.3:443/requestz?rid=0\">10.1.2.3:443</a>\n"
            "deadline:1.50s fail_fast:true security:ssl user:alice security_realm:prod\n"
            "cell:xy job:storage task_id:7 hrqw[AF1] (privacy boosted)");
}

TEST_F(RpcTraceTest, SummariesOfServersAndOfMissingFacts) {
  // Without SetClientInfo a trace is the server side: the summary says "from" instead of "to",
  // leaves out fail_fast and gives the remote address no link. An unset QOS is shown as BE1.
  auto server = std::make_shared<Trace>();
  Network n;
  n.RemoteAddr = NetAddr{"tcp", base::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 8080, ""};
  server->SetNetwork(n);
  server->SetAuth({.Security = "none"});
  EXPECT_EQ(server->String(), "RPC: from [::1]:8080 deadline:none security:none user: security_realm: hrqw[BE1]");
  EXPECT_EQ(server->HTML().str(), "RPC:\nfrom [::1]:8080\ndeadline:none security:none user: security_realm:\nhrqw[BE1]");

  // With no network set, the "to <addr>" part drops out altogether, while the other labels stay
  // with nothing behind them.
  auto bare = std::make_shared<Trace>();
  bare->SetClientInfo({});
  EXPECT_EQ(bare->String(), "RPC: deadline:none fail_fast:false security: user: security_realm: hrqw[BE1]");
}

TEST_F(RpcTraceTest, UnixChannelLinksOnlyWithAMonitorAddress) {
  auto t = std::make_shared<Trace>();
  t->SetClientInfo({});
  Network n;
  n.RemoteAddr = NetAddr{"unix", {}, 0, "/run/tovrask.sock"};
  n.Protocol = "unix";
  t->SetNetwork(n);
  // A socket path is no host that a browser could open, so without a monitoring address the peer
  // is shown as plain text.
  EXPECT_EQ(t->HTML().str().find("<a "), std::string::npos) << t->HTML().str();

  // Once start-up has read the companion's monitoring address, its socket links to that.
  halvane::registry::SetInitializedForTest(true);
  host::envaddr::ResetForTest();
  // The hook reports the peer's own socket path as the companion's address. That match is what
  // lets RemoteURL put the monitoring address in its place; the link text still shows the socket
  // path.
  host::envaddr::SetRuntimeAddressHook([] { return std::string("/run/tovrask.sock"); });
  SetMonitorAddressForTest("tovraskmon:9999");
  EXPECT_EQ(t->HTML().str(),
            "RPC:\nto <a href=\"http://tovraskmon:9999/requestz?rid=0\">/run/tovrask.sock</a>\n"
            "deadline:none fail_fast:false security: user: security_realm:\nhrqw[BE1]");
  // An address other than the companion's comes back unchanged even while a monitoring address is
  // set.
  EXPECT_EQ(RemoteURL("10.0.0.1:80"), "10.0.0.1:80");
  // The hook and the initialised mark are process-wide as well, and TearDown resets neither, so
  // the test undoes both itself.
  host::envaddr::ResetForTest();
  halvane::registry::SetInitializedForTest(false);
}

TEST_F(RpcTraceTest, HostileNamesAreEscapedAndThePagesAreWellFormed) {
  // The user name is a peer fact that reaches the page as text, so a script tag in it must come
  // out as entities and not as an element.
  auto t = clientCallToTask("<script>alert(1)</script>");
  const std::string html = t->HTML().str();
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("user:&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;

  Title title{};
  title.TraceID = 0xabc;
  title.ID = 0x12;
  // The parent id appears in two forms: 0x34 is decimal 52 in the link's rid, but 16 hex digits in
  // the visible text. The ampersand between the query parameters is escaped because it stands
  // inside an attribute.
  title.ParentID = 0x34;
  EXPECT_EQ(title.HTML().str(),
            " (trace_id: 0000000000000abc span_id: 0000000000000012 parent_span_id: "
            "<a href=\"/requestz?rid=52&amp;exp=1\">0000000000000034</a>)");
  // A parent id of 0 means there is no parent, so the zeros are shown without a link.
  title.ParentID = 0;
  EXPECT_EQ(title.HTML().str(),
            " (trace_id: 0000000000000abc span_id: 0000000000000012 parent_span_id: 0000000000000000)");

  // Fragments cannot be checked alone, so the summary and the title are set into a minimal page,
  // and an empty problem list means that it is well formed.
  const std::string page = "<!DOCTYPE html><html><head><title>t</title></head><body><p>" + html + "</p><p>" +
                           title.HTML().str() + "</p></body></html>";
  EXPECT_EQ(debug::web::testing::HtmlProblems(page), "");
}

TEST_F(RpcTraceTest, StartTakesTheSpanIdsAndShowsTheSummary) {
  struct Case {
    const char* name;
    bool withSpan;
    std::uint32_t mask;
    std::pair<std::uint64_t, std::uint64_t> skiro;
  };
  // skiro is the pair of trace id and span id handed to the request trace. With the skeletal mask
  // the trace id in it is 0 and the span id stays, though the title still shows the full trace id.
  const Case cases[] = {
      {"sampled", true, 0x0001, {0x77, 0x22}},
      {"also counted as traced", true, 0x8000, {0x77, 0x22}},
      {"skeletal only", true, 0x0010, {0, 0x22}},
      {"no span", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug::trace::Span span;
    span.TraceID = 0x77;
    span.ID = 0x22;
    span.ParentID = 0x11;
    span.Mask = c.mask;
    base::ContextPtr ctx = base::Background();
    if (c.withSpan) ctx = base::WithValue(ctx, &debug::trace::kSpanKey, &span);

    auto t = clientCallToTask();
    t->Start(ctx, "Sent.Storage", "Read");
    ASSERT_NE(traces_.last(), nullptr);
    EXPECT_EQ(traces_.last()->family, "Sent.Storage");
    EXPECT_EQ(traces_.last()->method, "Read");
    EXPECT_TRUE(traces_.last()->recycler);
    ASSERT_EQ(traces_.last()->events.size(), 1u);
    // The event holds the Trace itself and not a rendered string, so the summary is produced when
    // the event is viewed. This is also why the Trace must be owned by a shared_ptr.
    EXPECT_EQ(traces_.last()->events[0].value.get(), t.get());
    EXPECT_FALSE(traces_.last()->events[0].sensitive);
    if (c.withSpan) {
      EXPECT_EQ(traces_.last()->skiro, c.skiro);
      ASSERT_NE(traces_.last()->title, nullptr);
      EXPECT_EQ(traces_.last()->title->String(),
                " (trace_id: 0000000000000077 span_id: 0000000000000022 parent_span_id: 0000000000000011)");
      // The span id is taken by Start and linked in decimal: 0x22 gives rid=34, where a trace not
      // yet started gives rid=0.
      EXPECT_NE(t->HTML().str().find("rid=34\""), std::string::npos);
    } else {
      EXPECT_FALSE(traces_.last()->skiro);
      EXPECT_EQ(traces_.last()->title, nullptr);
    }
    EXPECT_EQ(t->spanID(), c.withSpan ? 0x22u : 0u);
    EXPECT_EQ(t->traceID(), c.withSpan ? 0x77u : 0u);
    EXPECT_EQ(t->parentID(), c.withSpan ? 0x11u : 0u);
    // Dropping the records here keeps the next case from reading this one's request trace through
    // last().
    traces_.clear();
  }
}

TEST_F(RpcTraceTest, FinishMarksFailureOnlyForANonZeroCode) {
  struct Case {
    const char* name;
    base::status::Status status;
    const char* text;
    bool failed;
  };
  // An absent status and code 0 must look the same, "RPC: [OK]" and not failed; only the non-zero
  // code marks the request trace failed.
  const Case cases[] = {
      {"absent", {}, "RPC: [OK]", false},
      {"code 0", base::status::Status(rpcstatus::RPCSpace(), 0, ""), "RPC: [OK]", false},
      {"unreachable", base::status::Status(rpcstatus::RPCSpace(), 5, "no backend"),
       "RPC: [RPC::UNREACHABLE: no backend]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<Trace>();
    t->Start(base::Background(), "Recv.S", "M");
    // The pointer is taken before Finish, and the recorder keeps the object alive, so the final
    // state can be read after the Trace has let go of it.
    testing::RecordingRequestTrace* tr = traces_.last();
    t->Finish(c.status);
    EXPECT_TRUE(tr->finished);
    EXPECT_EQ(tr->failed, c.failed);
    // Event 0 is the summary added by Start and event 1 the final status.
    ASSERT_EQ(tr->events.size(), 2u);
    EXPECT_EQ(tr->events[1].value->String(), c.text);
    // Finished: further events have no request trace to go to.
    base::testutil::LogCapture log;
    t->RecordPayload({}, &perftools::tracing::RPCServerProcessingInfo::default_instance());
    EXPECT_EQ(tr->events.size(), 2u);
    ASSERT_EQ(log.lines().size(), 1u);
    // The first character of a log line is its severity, here E for ERROR.
    EXPECT_EQ(log.lines()[0][0], 'E');
    EXPECT_NE(log.lines()[0].find("] BUG: RecordPayload with no trace"), std::string::npos) << log.lines()[0];
    traces_.clear();
  }
}

TEST_F(RpcTraceTest, FinishOfATraceNeverStartedOnlyLogs) {
  base::testutil::LogCapture log;
  // Start is left out on purpose. Finish then has no request trace to close and must not open one,
  // so last() stays null and one BUG line is all that remains.
  auto t = std::make_shared<Trace>();
  t->Finish(base::status::Status(rpcstatus::RPCSpace(), 5, "x"));
  EXPECT_EQ(traces_.last(), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'E');
  EXPECT_NE(log.lines()[0].find("] BUG: "), std::string::npos) << log.lines()[0];
}

TEST_F(RpcTraceTest, PayloadEventsFollowThePrintLimit) {
  perftools::tracing::RPCServerProcessingInfo message;
  message.set_server_start_time(1.5);
  const std::string wire = message.SerializeAsString();  // 9 bytes
  const base::ByteView bytes = base::AsBytes(wire);
  const auto n = static_cast<int>(wire.size());
  const std::string asText = "server_start_time: 1.5";
  const std::string bySize = "perftools.tracing.RPCServerProcessingInfo [" + std::to_string(n) + " bytes]";
  // The limit is inclusive: with 9 bytes on the wire, option 9 shows the message as text and
  // option 8 only its type and size.
  const std::string limit = std::to_string(n);
  const std::string below = std::to_string(n - 1);

  struct Case {
    const char* name;
    std::string option;
    std::optional<base::ByteView> pay;
    int payLen;
    std::string shown;
  };
  // The cases step around the limit. Option 0 turns the text off even for an empty payload, which
  // would otherwise fit, and absent bytes fall back to the size given in PayLen.
  const Case cases[] = {
      {"exactly the limit", limit, bytes, n, asText},
      {"one byte over", below, bytes, n, bySize},
      {"option 0", "0", bytes, n, bySize},
      {"option 0, empty payload", "0", base::ByteView{}, 0,
       "perftools.tracing.RPCServerProcessingInfo [0 bytes]"},
      {"bytes absent", "1024", std::nullopt, n, bySize},
      {"bytes that do not parse", "1024", base::AsBytes("\xff\xff"), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option is in force from before the payload is recorded until it has been shown, and is
    // set anew for each case.
    base::testutil::ScopedFlag flag("rpc_max_proto_print_length", c.option);
    auto t = std::make_shared<Trace>();
    t->Start(base::Background(), "Sent.S", "M");
    t->RecordPayload({.Pay = c.pay, .PayLen = c.payLen}, &perftools::tracing::RPCServerProcessingInfo::default_instance());
    ASSERT_EQ(traces_.last()->events.size(), 2u);
    // Payload events are marked sensitive, unlike the summary, because they can show the contents
    // of a message.
    EXPECT_TRUE(traces_.last()->events[1].sensitive);
    const std::string shown = traces_.last()->events[1].value->String();
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.starts_with("(bad proto: ")) << shown;
    } else {
      EXPECT_EQ(shown, c.shown);
    }
    // The test does the request trace's part here and gives the payload event back through the
    // recycler that Start handed over.
    traces_.last()->recycler(traces_.last()->events[1].value);
    traces_.clear();
  }
}

TEST_F(RpcTraceTest, ARecycledEventShowsOnlyItsNextPayload) {
  perftools::tracing::RPCServerProcessingInfo message;
  message.set_server_elapsed_time(2);
  const std::string wire = message.SerializeAsString();
  const auto* type = &perftools::tracing::RPCServerProcessingInfo::default_instance();

  std::shared_ptr<const payload> first = makePayload({.Pay = base::AsBytes(wire), .PayLen = static_cast<int>(wire.size())}, type);
  EXPECT_EQ(first->String(), "server_elapsed_time: 2");
  // The raw pointer is kept only to compare identities: the next payload must get the same object
  // back from the pool.
  const payload* seen = first.get();
  payloadRecycler(first);
  payloadRecycler(std::make_shared<const Title>());  // another kind of value: left alone

  // No bytes are given this time, so anything left of the first message would show up in the text
  // in place of the type and the 4000 bytes.
  std::shared_ptr<const payload> next = makePayload({.PayLen = 4000}, type);
  EXPECT_EQ(next.get(), seen);
  EXPECT_EQ(next->String(), "perftools.tracing.RPCServerProcessingInfo [4000 bytes]");
  payloadRecycler(next);
}

TEST(RpcTraceStartTest, TheToolDeclaresThePrintLimit) {
  // The program runs as a child so that the option is seen as a real binary declares it. Both
  // output streams are searched, which leaves open where the help is printed.
  const auto run = base::testutil::RunChild({base::testutil::BuiltProgram("ferrovault-attest"), "-helpfull"});
  EXPECT_EQ(run.exit_code, 2) << run.how;
  EXPECT_NE((run.out + run.err)
                .find("  -rpc_max_proto_print_length=1024: Only log the RPC arguments if the serialized protobuf "
                      "is smaller than this number of bytes.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace rpc::observability::trace::rpctrace
