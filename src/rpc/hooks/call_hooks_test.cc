// The per-call hooks as start-up installs them, driven with calls built through the call's fields
// and setters; monitors and stats functions record what they are handed.
#include "rpc/hooks/call_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/testutil/scoped_flag.h"
#include "debug/trace/testing/trace_testing.h"
#include "rpc/binarylog/binarylog_hook.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/call/call_links.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/hooks/monitoring.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/observability/trace/rpctrace/testing/recording_request_trace.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

namespace rpcstats = observability::stats::rpcstats;
using observability::trace::rpctrace::testing::ScopedRecordingRequestTraces;

// A client channel dialling its backends on `network`.
class HookTestChannel final : public CallChannel {
 public:
  explicit HookTestChannel(std::string network) : network_(std::move(network)) {}
  bool alwaysSendCreds() const override { return false; }
  std::uint64_t insecureDialUserID() const override { return 0; }
  bool isLocal() const override { return false; }
  const std::string& securityProtocol() const override { return security_; }
  const std::string& protocol() const override { return network_; }

 private:
  // Stays empty. securityProtocol() returns a reference, so the text needs a member that lives as
  // long as the channel.
  std::string security_;
  std::string network_;
};

// The connection a server call arrived on.
class HookTestConn final : public CallConn {
 public:
  std::string LocalAddr() const override { return "127.0.0.1:8443"; }
  bool StreamingVenTrox() const override { return false; }
};

// The records handed to the hook appended behind the installed ones. The hook stays installed
// for the later tests of the binary, whose calls run it on several tasks at once, so it records
// under a lock.
struct SeenByHooks {
  // Guards the three vectors below, which grow together: index i of each describes the same hook
  // run.
  std::mutex mu;
  // Addresses kept for identity checks only. A record may be a test's local that is gone by the
  // time it is looked at, so whatever a test reads later is copied into the two vectors below.
  std::vector<const Payload*> records;
  std::vector<bool> had_bytes;
  std::vector<int> lengths;

  void clear() {
    std::lock_guard lock(mu);
    records.clear();
    had_bytes.clear();
    lengths.clear();
  }
};
SeenByHooks& Seen() {
  static SeenByHooks seen;
  return seen;
}
// Copies what the hook sees at the moment it runs, so a test can tell the state during the hooks
// from the state after runHooks returns. It leaves the call alone, whose lock is already held
// here.
void RecordingCallHook(hookEvent, Call&, Payload& payload) {
  std::lock_guard lock(Seen().mu);
  Seen().records.push_back(&payload);
  Seen().had_bytes.push_back(payload.Pay.has_value());
  Seen().lengths.push_back(payload.PayLen);
}

class CallHooksTest : public ::testing::Test {
 protected:
  // Init() has to come first: it fills the list, so back() has an element to look at and the
  // recording hook lands behind the installed ones.
  static void SetUpTestSuite() {
    Init();
    observability::trace::rpctrace::Init();  // the tool's start-up declares the print limit
    // The hook list has no removal, so a repeated suite set-up must not append again. A second
    // copy would double the records and break the tests that expect exactly one per event.
    if (callHooks().back() != RecordingCallHook) AppendCallHook(RecordingCallHook);
  }
  // The recording hook outlives each test, so records of earlier calls are dropped before the next
  // one counts its own.
  void SetUp() override { Seen().clear(); }

  // A client call of Svc.M with a request header.
  static void MakeClientCall(Call& call) {
    // The service and the monitoring name differ on purpose, so a test can tell which of the two a
    // hook reads: the stats-tag record carries "Svc", the monitors' records "Svc_suffix".
    call.service = "Svc";
    call.monitoring_name = "Svc_suffix";
    call.method_name = "M";
    // The statistics hook takes no sample of a call without this header, and several tests set its
    // payload format.
    call.req = std::make_unique<RPC_Request>();
  }
};

TEST_F(CallHooksTest, StartUpInstallsTheHooksInTheirOrderAndBothPayloadSizeHooks) {
  const std::vector<callHook> expected = {binaryLogHook, talvexRPCHook, monitorsHook, skiroHook, rpczHook, requestzHook};
  // Stops a short list here, because std::equal below reads as many elements from callHooks() as
  // `expected` has. Hooks behind those six, such as the recording one, are not compared.
  ASSERT_GE(callHooks().size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), callHooks().begin()));
  // The binary log's size rule (the server default here) and the request traces' print length.
  const std::int64_t print_length = observability::trace::rpctrace::MaxProtoPrintLength();
  // With the server size at 1 the print length is the larger of the two limits and wins. Raising
  // the server size to the print length plus 1 turns this round, which shows that both hooks are
  // installed and that the flag is read on each call.
  base::testutil::ScopedFlag server_size("rpc_server_logging_size", "1");
  EXPECT_EQ(maxPayloadSize(nullptr, nullptr, 0).limit, print_length);
  base::testutil::ScopedFlag larger_server_size("rpc_server_logging_size", std::to_string(print_length + 1));
  const PayloadLimit limit = maxPayloadSize(nullptr, nullptr, 0);
  EXPECT_TRUE(limit.limited);
  EXPECT_EQ(limit.limit, print_length + 1);
  // Asks the hook directly, because the larger server size set above would hide 77 in
  // maxPayloadSize.
  base::testutil::ScopedFlag print_limit("rpc_max_proto_print_length", "77");
  EXPECT_EQ(requestzSizeHook(nullptr, nullptr, 3).limit, 77) << "the print limit as it is now";
}

TEST_F(CallHooksTest, EventsWithoutAPayloadHandOverTheSharedEmptyRecord) {
  Call call;
  MakeClientCall(call);
  // A null payload makes runHooks substitute the shared record. The recording hook adds one entry
  // per event, so two events must leave exactly two entries, both with that record's address.
  runHooks(call, hookClientStart, nullptr);
  runHooks(call, hookClientFinished, nullptr);
  ASSERT_EQ(Seen().records.size(), 2u);
  EXPECT_EQ(Seen().records[0], &emptyPayload());
  EXPECT_EQ(Seen().records[1], &emptyPayload());
  EXPECT_EQ(emptyPayload().PayLen, 0);
  EXPECT_FALSE(emptyPayload().Pay.has_value());
}

TEST_F(CallHooksTest, APrivateCallsBytesAreClearedBeforeAnyHookUnlessTheTestOptionIsOn) {
  // Only an encrypted call that is not boosted, with the option off, loses its bytes. Each of the
  // other rows changes one of these three conditions and keeps them.
  const struct {
    bool encrypted, boosted;
    const char* log_private;
    bool kept;
  } cases[] = {
      {false, false, "false", true},
      {true, false, "false", false},
      {true, true, "false", true},
      {true, false, "true", true},
  };
  const std::string bytes = "serialised";
  for (const auto& c : cases) {
    base::testutil::ScopedFlag option("TEST_ONLY_log_private_payloads", c.log_private);
    // Each case starts from no records, so its one entry is at index 0.
    Seen().clear();
    Call call;
    call.encrypted = c.encrypted;
    call.privacy_boosted = c.boosted;
    Payload payload;
    // Pay refers to the characters of `bytes`, which is declared outside the loop and so outlives
    // each payload. Both lengths are set to 10, the size of "serialised".
    payload.Pay = base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    payload.PayLen = payload.WirePayLen = 10;
    runHooks(call, hookServerResponseSent, &payload);
    ASSERT_EQ(Seen().records.size(), 1u);
    // This checks what the hook saw, the next line what the caller's record holds afterwards. The
    // first shows that clearing comes before the hooks run, the second that no copy was cleared
    // instead. The length stays 10 in both outcomes.
    EXPECT_EQ(Seen().had_bytes[0], c.kept) << c.encrypted << c.boosted << c.log_private;
    EXPECT_EQ(payload.Pay.has_value(), c.kept) << "cleared in place";
    EXPECT_EQ(Seen().lengths[0], 10);
  }
}

TEST_F(CallHooksTest, MonitorsReceiveTheirRecordsWithTheMonitoringNameAndCallType) {
  // Static because the monitors registered below cannot be taken off their lists: they go on
  // running for the calls of later tests and must not refer to variables that are gone.
  static std::vector<ClientMonitorInfo> starts, finishes;
  static int requests = 0, responses = 0;
  static bool registered = false;
  if (!registered) {
    RegisterClientStartMonitor([](const ClientMonitorInfo& info) { starts.push_back(info); });
    RegisterClientFinishMonitor([](const ClientMonitorInfo& info) { finishes.push_back(info); });
    // Counts only records that carry a privacy context, so the total of 3 below also proves that
    // the context was filled in for each of the three calls.
    RegisterClientRequestMonitor([](const ClientMonitorInfo& info) { requests += info.PrivacyContextSent != nullptr; });
    RegisterClientResponseMonitor([](const ClientResponseMonitorInfo&) { ++responses; });
    registered = true;
  }
  starts.clear();
  finishes.clear();
  MethodDesc streaming;
  // The has-stream-type bit alone turns the call type into "legacy". A descriptor without it and a
  // call with no descriptor at all both give "unary".
  streaming.optional_fields = MethodDesc::kHasStreamType;
  MethodDesc unary;
  const struct {
    const MethodDesc* md;
    const char* type;
  } cases[] = {{&streaming, "legacy"}, {&unary, "unary"}, {nullptr, "unary"}};
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    call.md = c.md;
    call.num_message_send = 2;
    call.num_message_recv = 3;
    call.req->set_payload_format(4);
    // Set before the first event, so the start record carries code 5 as well as the finish record.
    call.status = base::status::Status(rpcstatus::RPCSpace(), 5, "gone");
    for (hookEvent e : {hookClientStart, hookClientRequestSent, hookStreamMessageReceived,
                        hookClientResponseReceived, hookClientFinished}) {
      runHooks(call, e, nullptr);
    }
  }
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(finishes.size(), 3u);
  EXPECT_EQ(requests, 3);
  // Three calls report both a received stream message and a final response, yet the total is 3 and
  // not 6: the response monitors run once per call here.
  EXPECT_EQ(responses, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i].Service, "Svc_suffix");
    EXPECT_EQ(starts[i].Method, "M");
    EXPECT_EQ(starts[i].Status.code(), 5);
    EXPECT_EQ(starts[i].RPCType, "") << "the start record has no call type";
    EXPECT_EQ(finishes[i].Service, "Svc_suffix");
    EXPECT_EQ(finishes[i].RPCType, cases[i].type);
    // The format comes from the request header's payload format, the two counts from
    // num_message_send and num_message_recv. All three values differ, so a mix-up would show.
    EXPECT_EQ(finishes[i].ReqCompFmt, 4);
    EXPECT_EQ(finishes[i].ReqMessageCounts, 2);
    EXPECT_EQ(finishes[i].RespMessageCounts, 3);
  }
  // The switch is global to the process, so it is turned on again before the expectation. The
  // start event in between must leave the three earlier records as they are.
  SetMonitoringEnabledForTest(false);
  Call call;
  MakeClientCall(call);
  runHooks(call, hookClientStart, nullptr);
  SetMonitoringEnabledForTest(true);
  EXPECT_EQ(starts.size(), 3u) << "monitoring off calls no monitor";
}

TEST_F(CallHooksTest, TheStatsTagRecordNamesTheSideAndSecurityLevel) {
  std::vector<talvexCallRecord> records;
  // The function captures the local `records` by reference, so it must be unset before this test
  // returns.
  SetTalvexRecordCall([&](const base::ContextPtr&, const talvexCallRecord& r) { records.push_back(r); });
  const struct {
    bool is_signed, encrypted;
    hookEvent event;
    const char* level;
    bool server;
  } cases[] = {
      {false, false, hookClientFinished, "SSL_NONE", false},
      {true, false, hookServerFinished, "SSL_INTEGRITY", true},
      {true, true, hookClientFinished, "SSL_PRIVACY_AND_INTEGRITY", false},
  };
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    call.signed_ = c.is_signed;
    call.encrypted = c.encrypted;
    call.resp.set_payload_format(3);
    // Six events are reported in all, but only the three finishing ones may be recorded. The level
    // follows the flags: neither gives SSL_NONE, signed alone SSL_INTEGRITY, signed and encrypted
    // SSL_PRIVACY_AND_INTEGRITY.
    runHooks(call, hookClientRequestSent, nullptr);  // records nothing
    runHooks(call, c.event, nullptr);
  }
  // Unset ahead of the first ASSERT, which returns from the test on failure and would otherwise
  // leave a function that refers to a destroyed vector.
  SetTalvexRecordCall(nullptr);
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].SecurityLevel, cases[i].level);
    EXPECT_EQ(records[i].Server, cases[i].server);
    EXPECT_EQ(records[i].Service, "Svc");
    EXPECT_EQ(records[i].ResponsePayloadFormat, 3);
  }
}

TEST_F(CallHooksTest, FinishedCallsAreFiledWithTheirSideAndLegacyClass) {
  auto& manager = rpcstats::DefaultManager();
  // `cls` is the index into the statistic's Counts. In the RPC space code 0 counts as 0, code 4 as
  // 2 and code 6 as 7, while code 29 falls to 6. A status of the application space counts as 6
  // whatever its code, even 0. Each row has a service name of its own, because the manager is
  // shared by the whole process and the counts must be exactly 1.
  const struct {
    const char* service;
    hookEvent event;
    base::status::Status status;
    const char* type;
    int cls;
  } cases[] = {
      {"HookOK", hookClientFinished, base::status::Status(), "S", 0},
      {"HookDeadline", hookServerFinished, base::status::Status(rpcstatus::RPCSpace(), 4, "late"), "R", 2},
      {"HookApp", hookClientFinished, base::status::Status(rpcstatus::AppSpace(), 1, "app"), "S", 6},
      {"HookAppZero", hookClientFinished, base::status::Status(rpcstatus::AppSpace(), 0, ""), "S", 6},
      {"HookRPCZero", hookServerFinished, base::status::Status(rpcstatus::RPCSpace(), 0, ""), "R", 0},
      {"HookCode29", hookClientFinished, base::status::Status(rpcstatus::RPCSpace(), 29, "new"), "S", 6},
      {"HookCancelled", hookClientFinished, base::status::Status(rpcstatus::RPCSpace(), 6, "stop"), "S", 7},
  };
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    call.service = c.service;
    call.status = c.status;
    call.elapsed = std::chrono::milliseconds(3);
    call.request_len = 11;
    call.resp_len = 22;
    // Were the start event filed too, the bytes and the elapsed time checked below would come out
    // doubled.
    runHooks(call, hookClientStart, nullptr);  // files nothing
    runHooks(call, c.event, nullptr);
  }
  for (const auto& c : cases) {
    const rpcstats::Key key{c.type, c.service, "*", "M", "*"};
    const std::vector<rpcstats::Key> keys = manager.Keys();
    // Looks the key up first, so a sample filed under another type or service fails with the key's
    // text instead of as a missing count.
    ASSERT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key.String();
    const rpcstats::Stat total = manager.snapshot(key).total;
    ASSERT_TRUE(total.Counts.has_value());
    EXPECT_EQ((*total.Counts)[c.cls], 1) << c.service;
    // The 3 ms set on the call come back as 3,000,000, so the statistic holds nanoseconds.
    EXPECT_EQ(total.Elapsed, 3'000'000) << c.service;
    EXPECT_EQ(total.RequestBytes, 11);
    EXPECT_EQ(total.ResponseBytes, 22);
  }
  // No sample without a request header or a service name.
  Call headerless, nameless;
  MakeClientCall(headerless);
  headerless.service = "HookNoHeader";
  // Takes away the header that MakeClientCall made. This is the only difference that keeps this
  // call from being filed.
  headerless.req.reset();
  MakeClientCall(nameless);
  nameless.service = "";
  // The service name is empty, so the method name serves as the mark by which a wrongly filed
  // sample would be found.
  nameless.method_name = "HookNoName";
  runHooks(headerless, hookClientFinished, nullptr);
  runHooks(nameless, hookClientFinished, nullptr);
  for (const rpcstats::Key& key : manager.Keys()) {
    EXPECT_NE(key.ServiceName, "HookNoHeader");
    EXPECT_NE(key.Command, "HookNoName");
  }
}

TEST_F(CallHooksTest, TheStatisticsPeerIsTheRemoteAddressElseThePeersUnauthenticatedHost) {
  // Each call has both hosts set, so the last two rows also show that the authenticated host is
  // not the one chosen. The first row shows that an address wins over either.
  const struct {
    const char* remote_addr;
    hookEvent event;
    const char* type;
    const char* peer;
  } cases[] = {
      {"10.0.0.1:443", hookClientFinished, "S", "10.0.0.1:443"},
      {"", hookClientFinished, "S", "backend.example"},
      {"", hookServerFinished, "R", "backend.example"},
  };
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    call.remote_addr = c.remote_addr;
    call.remote_peer.UnauthenticatedHost = "backend.example";
    call.remote_peer.AuthenticatedHost = "authenticated.example";
    // Asks for the sample directly, so nothing is added to the shared statistics. The key holds
    // views of the call's texts, so the sample must not outlive `call`.
    const std::optional<rpczSample> sample = rpczSampleOf(c.event, call);
    ASSERT_TRUE(sample.has_value()) << c.remote_addr;
    EXPECT_EQ(sample->key.StatType, c.type);
    EXPECT_EQ(sample->key.PeerAddress, c.peer);
    EXPECT_EQ(sample->key.Command, "M");
  }
}

TEST_F(CallHooksTest, SpanHookMakesTheTraceOnlyForSpansTracedInAnyKind) {
  // Bits 0, 4 and 15 are each enough on their own, while bits 1 and 14 and an empty mask make no
  // trace.
  const struct {
    std::uint32_t mask;
    bool traced;
  } cases[] = {{0x0001, true}, {0x0010, true}, {0x8000, true}, {0x0002, false}, {0, false}, {0x4000, false}};
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    call.span.Mask = c.mask;
    // Runs this one hook without runHooks, because the request-trace hook can also set call.trace
    // and would blur which of them made it.
    skiroHook(hookServerResponseSent, call, emptyPayload());
    EXPECT_EQ(call.trace != nullptr, c.traced) << std::hex << c.mask;
  }
}

TEST_F(CallHooksTest, RequestTraceFollowsTheClientEventsOnceStarted) {
  Call call;
  MakeClientCall(call);
  // A request event ahead of the start event must not create a trace, so a call that was never
  // started is left without one.
  runHooks(call, hookClientRequestSent, nullptr);
  EXPECT_EQ(call.trace, nullptr) << "no trace before the start event";
  runHooks(call, hookClientStart, nullptr);
  ASSERT_NE(call.trace, nullptr);
  EXPECT_TRUE(call.trace_started);
  EXPECT_NE(call.trace->String().find("security:none"), std::string::npos) << call.trace->String();
  // The address becomes known only after the trace was made. The next request event has to bring
  // it into the existing trace's text.
  call.remote_addr = "127.0.0.1:4000";
  runHooks(call, hookClientRequestSent, nullptr);
  EXPECT_NE(call.trace->String().find("127.0.0.1:4000"), std::string::npos) << call.trace->String();
  runHooks(call, hookClientFinished, nullptr);
}

TEST_F(CallHooksTest, SpanHookNamesTheCompressionAtTheRequestTheFinishAndTheFirstServerResponse) {
  const auto capture = debug::trace::testing::RecordCapture::Install();
  const char* const request = "RPC: request_compression_format=3";
  const char* const response = "RPC: response_compression_format=4";
  const struct {
    // Only the server response case depends on the sequence number: 0 is the first response and
    // names the format, 1 is a later one and adds nothing.
    hookEvent event;
    std::int32_t seqno;
    std::vector<std::string> lines;
  } cases[] = {
      {hookClientRequestSent, 0, {request}},
      {hookClientFinished, 0, {response}},
      {hookServerResponseSent, 0, {response}},
      {hookServerResponseSent, 1, {}},
      {hookStreamMessageReceived, 0, {}},
      {hookServerRequestReceived, 0, {}},
      {hookServerFinished, 0, {}},
  };
  for (const auto& c : cases) {
    Call call;
    MakeClientCall(call);
    NewCallContext(call, base::Background());
    call.span.Mask = 0x0001;
    // Both formats are set in every case and differ, so a line that names the wrong side shows up
    // as a wrong text or number.
    call.req->set_payload_format(3);
    call.resp.set_payload_format(4);
    call.seqno = c.seqno;
    skiroHook(c.event, call, emptyPayload());
    std::vector<std::string> lines;
    for (const auto& a : call.span.Annotations(0)) {
      // get_if gives null for an annotation that is not a plain string. Those are skipped, and so
      // are strings about anything but compression, so the comparison depends on the compression
      // lines alone.
      const auto* text = std::get_if<std::string>(&a.value.variant());
      if (text != nullptr && text->find("compression_format") != std::string::npos) lines.push_back(*text);
    }
    EXPECT_EQ(lines, c.lines) << "event " << c.event << " seqno " << c.seqno;
  }
  capture->Uninstall();
}

// The server side of the request trace: what each event hands the call's request trace.
TEST_F(CallHooksTest, RequestTraceFollowsTheServerEvents) {
  ScopedRecordingRequestTraces traces;
  MethodDesc md;
  // Three different message types, so the type name in a recorded event tells which of the
  // descriptor's fields it was taken from.
  md.argument_type = &RPC_Request::default_instance();
  md.stream_type = &StreamHeader::default_instance();
  md.result_type = &RPC_Response::default_instance();
  // The text expected for a message whose payload has a length but no bytes: the type's full name
  // and the size, so for n = 6 the name is followed by " [6 bytes]".
  auto shown = [](const google::protobuf::Message& type, int n) {
    return std::string(type.GetDescriptor()->full_name()) + " [" + std::to_string(n) + " bytes]";
  };
  const base::status::Status failed(rpcstatus::RPCSpace(), 5, "no backend");
  // The rows differ in what must be missing. A failed call records its status but not the final
  // response of 7 bytes, and without a connection the stream message of 2 bytes is left out.
  const struct {
    const char* name;
    bool with_conn;
    base::status::Status status;
    std::vector<std::string> events;  // after the summary
    bool failed;
  } cases[] = {
      {"answered",
       true,
       {},
       {shown(RPC_Request::default_instance(), 1), shown(RPC_Request::default_instance(), 2),
        shown(StreamHeader::default_instance(), 6), shown(RPC_Response::default_instance(), 7), "RPC: [OK]"},
       false},
      {"failed: no final response", true, failed,
       {shown(RPC_Request::default_instance(), 1), shown(RPC_Request::default_instance(), 2),
        shown(StreamHeader::default_instance(), 6), "RPC: [RPC::UNREACHABLE: no backend]"},
       true},
      {"a stream message without a connection is not the server's", false, {},
       {shown(RPC_Request::default_instance(), 1), shown(StreamHeader::default_instance(), 6),
        shown(RPC_Response::default_instance(), 7), "RPC: [OK]"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    traces.clear();
    Call call;
    call.service = "Svc";
    call.method_name = "M";
    call.md = &md;
    if (c.with_conn) call.conn = std::make_shared<HookTestConn>();
    call.status = c.status;
    // The number is the payload's length and differs for each event, so each recorded line can be
    // traced to its event. The control message of 3 bytes must appear in no row's list.
    for (const auto& [event, n, control] : std::vector<std::tuple<hookEvent, int, bool>>{
             {hookServerRequestReceived, 1, false},
             {hookStreamMessageReceived, 2, false},
             {hookServerResponseSent, 3, true},  // stream control only: not recorded
             {hookServerResponseSent, 6, false},
             {hookServerFinished, 7, false}}) {
      // Pay stays unset, so the trace can show only the type and the length.
      Payload payload{.PayLen = n, .PureControlMessage = control};
      runHooks(call, event, &payload);
    }
    // Five events share one trace: a second one opened midway would split the list checked below.
    ASSERT_EQ(traces.opened().size(), 1u);
    const auto& trace = *traces.last();
    EXPECT_EQ(trace.family, "Recv.Svc");
    EXPECT_EQ(trace.method, "M");
    ASSERT_FALSE(trace.events.empty());
    // Compares pointers: the first event is the call's own trace object, not a copy of it. That is
    // why the texts are collected from index 1.
    EXPECT_EQ(trace.events[0].value.get(), call.trace.get()) << "the summary first";
    std::vector<std::string> events;
    for (std::size_t i = 1; i < trace.events.size(); ++i) events.push_back(trace.events[i].value->String());
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(trace.finished);
    EXPECT_EQ(trace.failed, c.failed);
  }
}

TEST_F(CallHooksTest, AClientCallsTraceLinksItsPeerUnlessTheChannelIsUnix) {
  ScopedRecordingRequestTraces traces;
  const struct {
    const char* network;
    bool linked;
  } cases[] = {{"tcp", true}, {"unix", false}};
  for (const auto& c : cases) {
    // Declared before the call, which keeps a plain pointer to it, so the channel is destroyed
    // after the call.
    HookTestChannel channel(c.network);
    Call call;
    MakeClientCall(call);
    call.client = &channel;
    call.remote_addr = "10.0.0.1:80";
    runHooks(call, hookClientStart, nullptr);
    // The address is set before both events, and the same address is used in each row, so the link
    // can depend only on the channel's network.
    runHooks(call, hookClientRequestSent, nullptr);
    ASSERT_NE(call.trace, nullptr);
    const std::string html = call.trace->HTML().str();
    EXPECT_EQ(html.find("<a href=") != std::string::npos, c.linked) << c.network << ": " << html;
    runHooks(call, hookClientFinished, nullptr);
  }
}

PayloadLimit SizeHookOfFive(const MethodDesc*, const StreamDesc*, int) { return {5, true}; }
PayloadLimit SizeHookOfNine(const MethodDesc*, const StreamDesc*, int) { return {9, true}; }
// Its limit of 3 must not surface anywhere: once an answer is unlimited, the combined limit is
// reported as 0.
PayloadLimit SizeHookUnlimited(const MethodDesc*, const StreamDesc*, int) { return {3, false}; }

// The size-hook list only grows, so each step runs in a fresh process of its own.
TEST(PayloadSizeHooksDeathTest, NoHooksKeepNothingTheLargestLimitWinsAndOneUnlimitedAnswerLiftsTheLimit) {
  // This style starts the test binary afresh for the child, which runs this test alone. It is a
  // plain TEST without the fixture, so Init() is not run and the list of size hooks is empty at
  // the first step.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto is = [](PayloadLimit got, std::int64_t limit, bool limited) {
    return got.limit == limit && got.limited == limited;
  };
  // The steps build on one another. With no hooks the answer is 0 and limited. With 9 and then 5
  // appended it is 9, so the largest counts and not the latest. After the unlimited hook it is 0
  // and not limited, and the further 9 behind it does not bring the limit back. The result travels
  // as the exit code, because the child's own checks would not be reported by the parent.
  EXPECT_EXIT(
      {
        bool ok = is(maxPayloadSize(nullptr, nullptr, 0), 0, true);
        AppendPayloadSizeHook(SizeHookOfNine);
        AppendPayloadSizeHook(SizeHookOfFive);
        ok = ok && is(maxPayloadSize(nullptr, nullptr, 3), 9, true);
        AppendPayloadSizeHook(SizeHookUnlimited);
        AppendPayloadSizeHook(SizeHookOfNine);
        ok = ok && is(maxPayloadSize(nullptr, nullptr, 0), 0, false);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rpc
