/*
 * Drives the start steps against a fake clock and a channel whose dial function does nothing, so
 * no server is needed and time moves only when a test advances it. The fixture's newCall prepares
 * a call as the client path does, and a test then runs startUsing, followed by initReq and
 * startRPC where it needs the header or the span. Results are read straight from the call's
 * fields. The last test stands outside the fixture and calls fillTraceInfo on a bare call.
 */
#include "rpc/client/client_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/log/init.h"
#include "base/signal/signal.h"
#include "base/status/init.h"
#include "base/status/proto/message_set.pb.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/timer/timer.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/testing/fixtures.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/client/client_channel.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so a test may change `unary` without affecting
// others. Calls keep the address of the description they are given and a raw pointer to the
// channel, so both must outlive the call.
class ClientStartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rpcstatus::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    rpc::Init();
  }

  ClientStartTest() {
    unary.method_name = "Get";
    streaming.method_name = "Watch";
    // The presence bit is enough to make the method a streaming one; no stream type is set.
    streaming.optional_fields = MethodDesc::kHasStreamType;
  }
  // An Error converts to true when it holds one, so EXPECT_FALSE on such a result means success
  // here and below.
  ~ClientStartTest() override { EXPECT_FALSE(channel->Close()); }

  // The default of 0 means the channel brings no time-out of its own.
  static std::shared_ptr<ClientConn> makeChannel(base::Duration timeout = 0ns) {
    ClientConnOptions o;
    o.target = "127.0.0.1:1";
    o.timeout = timeout;
    // Dialling does nothing, so nothing has to listen at the target.
    o.dial = [](std::shared_ptr<netAddrConn>, const dialPlan&) {};
    return ClientConn::make(std::move(o));
  }

  // A client call of S.<method> made in `ctx`.
  std::unique_ptr<Call> newCall(const MethodDesc& md, base::ContextPtr ctx, ClientConn* cc = nullptr) {
    // Without `cc` the call uses the fixture's channel; a test that passes its own must keep it
    // alive and close it.
    auto call = std::make_unique<Call>();
    call->client = cc != nullptr ? cc : channel.get();
    call->service = "S";
    call->method_name = md.method_name;
    call->md = &md;
    callClientInit(*call, std::move(ctx));
    return call;
  }

  // Must be declared before `background`, since members are initialised in this order and the
  // context is built on the clock.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  base::ContextPtr background = base::Background(clock);
  std::shared_ptr<ClientConn> channel = makeChannel();
  MethodDesc unary;
  MethodDesc streaming;
  RPC_Request prototype;  // any message serves as a stream prototype
};

// Refuses every call, to show how an option's error text becomes the call's status.
class FailingOption final : public CallOption {
 public:
  base::Error before(Call&) const override { return base::Error("no quota for this call"); }
  void after(Call&) const override {}
};

// Covers the four pairings of method kind and prototype; only the matching ones are taken into
// use.
TEST_F(ClientStartTest, DescriptionsAgainstTheStreamPrototype) {
  struct Case {
    bool streamingMethod;
    bool prototypeGiven;
    std::string error;  // empty: the call is taken into use
  } cases[] = {
      {false, false, ""},
      {true, true, ""},
      {true, false, "method /S.Watch requires streaming"},
      {false, true, "method /S.Get cannot stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto call = newCall(c.streamingMethod ? streaming : unary, background);
    auto reply = std::make_unique<RPC_Request>();
    // Noted before the move, to prove that the call keeps this very object and not a copy.
    RPC_Request* replyAt = reply.get();
    auto timeout =
        startUsing(*call, std::make_unique<RPC_Request>(), c.prototypeGiven ? &prototype : nullptr, std::move(reply), {});
    if (c.error.empty()) {
      ASSERT_TRUE(timeout.has_value()) << timeout.error().message();
      EXPECT_EQ(call->reply.get(), replyAt);
      EXPECT_EQ(call->streaming, c.streamingMethod);
      EXPECT_EQ(call->stream_queue != nullptr, c.streamingMethod);
      // Exact equality holds because the fake clock stands still during startUsing.
      EXPECT_EQ(call->start, clock->Now());
    } else {
      ASSERT_FALSE(timeout.has_value());
      EXPECT_TRUE(rpcstatus::IsCode(timeout.error(), rpcstatus::kClientError));
      EXPECT_EQ(call->status.message(), c.error);
    }
  }
}

TEST_F(ClientStartTest, AnOptionErrorEndsTheCallWithClientError) {
  auto call = newCall(unary, background);
  // A null request is accepted, because startUsing only stores it.
  auto timeout = startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {std::make_shared<FailingOption>()});
  ASSERT_FALSE(timeout.has_value());
  EXPECT_EQ(call->status.code(), rpcstatus::kClientError);
  EXPECT_EQ(call->status.message(), "no quota for this call");
  // The option failed inside initOptions, before startUsing marks the call used.
  EXPECT_FALSE(call->used);
}

// Notes its name in `order` and answers `error` (none when empty).
class RecordingOption final : public CallOption {
 public:
  // `order` is held by reference and must outlive the option.
  RecordingOption(std::string name, std::vector<std::string>& order, std::string error = "")
      : name_(std::move(name)), order_(order), error_(std::move(error)) {}
  base::Error before(Call&) const override {
    // Recorded before the answer, so a refusing option shows up in the order too. The method is
    // const, yet may append, because the vector is reached through a reference.
    order_.push_back(name_);
    return error_.empty() ? base::Error() : base::Error(error_);
  }
  void after(Call&) const override {}

 private:
  std::string name_;
  std::vector<std::string>& order_;
  std::string error_;
};

TEST_F(ClientStartTest, TheChannelsDefaultOptionsRunBeforeTheCallsOwn) {
  std::vector<std::string> order;
  const auto channelWith = [](CallOptions defaults) {
    ClientConnOptions o;
    o.target = "127.0.0.1:1";
    o.dial = [](std::shared_ptr<netAddrConn>, const dialPlan&) {};
    o.defaultCallOpts = std::move(defaults);
    return ClientConn::make(std::move(o));
  };

  // Two defaults and one own option tell the order within a list apart from the order between the
  // lists.
  auto withDefaults = channelWith({std::make_shared<RecordingOption>("channel 1", order),
                                   std::make_shared<RecordingOption>("channel 2", order)});
  auto call = newCall(unary, background, withDefaults.get());
  auto timeout = startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(),
                            {std::make_shared<RecordingOption>("call", order)});
  ASSERT_TRUE(timeout.has_value()) << timeout.error().message();
  EXPECT_EQ(order, (std::vector<std::string>{"channel 1", "channel 2", "call"}));
  // The fixture's destructor closes only its own channel.
  EXPECT_FALSE(withDefaults->Close());

  // A refusing default stops the call before its own options run.
  order.clear();
  auto refusing = channelWith({std::make_shared<RecordingOption>("channel", order, "channel says no")});
  auto refused = newCall(unary, background, refusing.get());
  timeout = startUsing(*refused, nullptr, nullptr, std::make_unique<RPC_Request>(),
                       {std::make_shared<RecordingOption>("call", order)});
  ASSERT_FALSE(timeout.has_value());
  EXPECT_EQ(refused->status.code(), rpcstatus::kClientError);
  EXPECT_EQ(refused->status.message(), "channel says no");
  // The call's own option is missing: the error ended the outer loop in initOptions as well.
  EXPECT_EQ(order, std::vector<std::string>{"channel"});
  EXPECT_FALSE(refusing->Close());
}

TEST_F(ClientStartTest, ASecondUseEndsTheProcess) {
  // In this style the child process runs the test binary afresh instead of going on from a bare
  // fork, which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        auto call = newCall(unary, background);
              (void)startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {});
        (void)startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {});
      },
      "rpc: do not reuse rpc.Calls; use a new Call each time");
}

TEST_F(ClientStartTest, FailFastFromTheCallerElseTheDescription) {
  // The caller's setting wins in either direction, as the last two rows show; when it is unset the
  // description decides, and without one the result is false.
  struct Case {
    FailFastOption user;
    bool descriptionGives;
    bool descriptionFailFast;
    bool failFast;
  } cases[] = {
      {FailFastOption::kUnset, false, false, false},
      {FailFastOption::kUnset, true, true, true},
      {FailFastOption::kUnset, true, false, false},
      {FailFastOption::kOff, true, true, false},
      {FailFastOption::kOn, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.user));
    MethodDesc md;
    md.method_name = "Get";
    md.fail_fast = c.descriptionFailFast;
    // The value counts as given only through its presence bit, so it is set apart from
    // `fail_fast`.
    if (c.descriptionGives) md.optional_fields |= MethodDesc::kHasFailFast;
    auto call = newCall(md, background);
    call->user_fail_fast = c.user;
      ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
    EXPECT_EQ(call->fail_fast, c.failFast);
  }
}

TEST_F(ClientStartTest, TimeoutFromTheContextTheChannelOrTheDescription) {
  // Each row gives the three sources and the expected winner. The context's 5 s beats the
  // description's 2 s and needs no timer of the call's own, while the channel's 3 s and the
  // description's 1.5 s do. A context 1 s past its deadline yields 1 ns, not 0, which would read
  // as no time-out.
  struct Case {
    std::string name;
    std::optional<base::Duration> contextTimeout;
    base::Duration channelTimeout;
    std::optional<double> descriptionSeconds;
    base::Duration timeout;
    bool ownDeadline;  // the call's own timer ends it
  } cases[] = {
      {"none", std::nullopt, 0ns, std::nullopt, 0ns, false},
      {"context", 5s, 0ns, 2.0, 5s, false},
      {"channel", std::nullopt, 3s, 2.0, 3s, true},
      {"description", std::nullopt, 0ns, 1.5, 1500ms, true},
      {"zero description", std::nullopt, 0ns, 0.0, 0ns, false},
      {"context already past", -1s, 0ns, std::nullopt, 1ns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ClientConn> cc = makeChannel(c.channelTimeout);
    MethodDesc md;
    md.method_name = "Get";
    if (c.descriptionSeconds) {
      md.deadline = *c.descriptionSeconds;
      md.optional_fields |= MethodDesc::kHasDeadline;
    }
    base::ContextPtr ctx = background;
    base::CancelFunc cancel;
    // A negative time-out makes a context whose deadline has already passed; startUsing still
    // succeeds with it.
    if (c.contextTimeout) std::tie(ctx, cancel) = base::WithTimeout(background, *c.contextTimeout);
    auto call = newCall(md, ctx, cc.get());
      auto timeout = startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {});
    ASSERT_TRUE(timeout.has_value());
    EXPECT_EQ(*timeout, c.timeout);
    EXPECT_EQ(call->deadline_done != nullptr, c.ownDeadline);
    // The call's context keeps the parent's exact deadline, also in the past-deadline row, where
    // it is not moved to start + 1 ns.
    if (c.timeout > 0ns && !c.ownDeadline) {
      EXPECT_EQ(call->ctx->Deadline(), ctx->Deadline());
    }
    if (c.ownDeadline) {
      EXPECT_EQ(call->ctx->Deadline(), call->start + c.timeout);
    }
    // Stops the timer before the call is destroyed, since its callback holds a raw pointer to the
    // call. The function is empty when no timer was set.
    if (call->deadline_timer) call->deadline_timer();
    if (cancel) cancel();
    EXPECT_FALSE(cc->Close());
  }
}

TEST_F(ClientStartTest, TheOwnDeadlineCancelsTheCallWithDeadlineExceeded) {
  unary.deadline = 2;
  unary.optional_fields |= MethodDesc::kHasDeadline;
  auto call = newCall(unary, background);
  ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
  // One millisecond short of the 2 s limit. Waiting for idle timers gives a callback that fired
  // too early the time to show itself before the check.
  clock->Advance(1999ms);
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(call->cancelStatus.load(), nullptr);
  clock->Advance(1ms);
  // The callback closes this signal after it has cancelled the call, so the status can be read
  // without a race.
  call->deadline_done->Wait();
  ASSERT_NE(call->cancelStatus.load(), nullptr);
  EXPECT_EQ(call->cancelStatus.load()->code(), rpcstatus::kDeadlineExceeded);
  // Cancelling also queues an event that carries the same status.
  callEvent ev = call->event_queue.Pop();
  EXPECT_EQ(ev.kind, 4);
  EXPECT_EQ(ev.status.code(), rpcstatus::kDeadlineExceeded);
  EXPECT_EQ(ev.status.message(), "");
}

TEST_F(ClientStartTest, SecurityOfTheCallOnAnInsecureChannel) {
  // A method that requires privacy still goes out on an insecure channel, with a WARNING at most
  // once per 300 s.
  SetInsecureChannelWarningClockForTest(clock);
  MethodDesc md;
  md.method_name = "Get";
  md.security_level = "PRIVACY_AND_INTEGRITY";
  md.Init();
  base::testutil::LogCapture logs;
  // The verbose info line starts with the same words, so the leading W is needed to count warnings
  // only.
  auto warnings = [&] {
    int n = 0;
    for (const std::string& line : logs.lines()) {
      if (line.starts_with("W") && line.find("using insecure channel for /S.Get") != std::string::npos) ++n;
    }
    return n;
  };
  // The steps add up to 0 s, 299 s and 300 s: the second call falls inside the interval and is
  // silent, the third is just past it.
  for (base::Duration step : {0s, 299s, 1s}) {
    clock->Advance(step);
    auto call = newCall(md, background);
    // Even a call forced to encrypt goes out unsigned and unencrypted here.
    call->setForceEncrypt();
      ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
    EXPECT_FALSE(call->signed_);
    EXPECT_FALSE(call->encrypted);
    EXPECT_EQ(call->wire_security_level, SecurityLevel::kNone);
  }
  EXPECT_EQ(warnings(), 2);  // at 0 s and at 300 s
  // Puts back a limiter made with a null clock, like the first one, so later tests are not tied to
  // this test's fake clock.
  SetInsecureChannelWarningClockForTest(nullptr);
}

TEST_F(ClientStartTest, RequestHeader) {
  unary.duplicate_suppression = true;
  auto call = newCall(unary, background);
  ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
  // Set after startUsing, so initReq alone handles it. The set is empty, which shows that presence
  // is carried over and not just content.
  call->req_ext = std::make_shared<proto2::bridge::MessageSet>();
  ASSERT_FALSE(initReq(*call, 2500ms));
  EXPECT_EQ(call->req->method(), "/S.Get");
  EXPECT_TRUE(call->req->suppress_dups());
  EXPECT_FALSE(call->req->has_streaming());
  EXPECT_DOUBLE_EQ(call->req->deadline(), 2.5);
  EXPECT_TRUE(call->req->has_request_extensions());
  EXPECT_FALSE(call->req->has_encrypted_extensions());

  auto noTimeout = newCall(streaming, background);
  // A streaming call may pass a null reply.
  ASSERT_TRUE(startUsing(*noTimeout, nullptr, &prototype, nullptr, {}).has_value());
  ASSERT_FALSE(initReq(*noTimeout, 0ns));
  EXPECT_TRUE(noTimeout->req->streaming());
  // A time-out of 0 leaves the field unset instead of sending 0.
  EXPECT_FALSE(noTimeout->req->has_deadline());
}

TEST_F(ClientStartTest, EncryptedExtensionsNeedASignedCall) {
  auto call = newCall(unary, background);
  ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
  // Added after startUsing, so the forwarding step in initOptions does not touch it. An empty set
  // is enough to be refused.
  call->encrypted_req_ext = std::make_shared<proto2::bridge::MessageSet>();
  base::Error err = initReq(*call, 0ns);
  EXPECT_TRUE(rpcstatus::IsCode(err, rpcstatus::kClientError));
  EXPECT_EQ(call->status.message(), "cannot use encrypted extensions on insecure channel");
  // initReq stores the header only at its end, so the error leaves none behind.
  EXPECT_EQ(call->req, nullptr);
}

TEST_F(ClientStartTest, StartGivesTheCallAndItsHeaderTheSpansIdentity) {
  debug::trace::Span parent;
  parent.Start(nullptr, debug::trace::kSpanServer, "Recv.Outer");
  // startUsing finds the parent through this key. The context holds only the address, so `parent`
  // must outlive the call.
  base::ContextPtr ctx = base::WithValue(background, &debug::trace::kSpanKey, &parent);
  auto call = newCall(unary, ctx);
  call->setSchedulingHash(77);
  ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
  ASSERT_FALSE(initReq(*call, 0ns));
  // Still not started: startUsing and initReq leave `atomicStarted` alone.
  EXPECT_EQ(call->String(), "rpc.Call(not started, client)");
  startRPC(*call);
  EXPECT_EQ(call->atomicStarted.load(), 1u);
  EXPECT_NE(call->id, 0u);
  EXPECT_EQ(call->id, call->span.ID);
  EXPECT_EQ(call->req->id(), call->id);
  EXPECT_EQ(call->span.name(), "Sent.S.Get");
  EXPECT_EQ(call->span.ParentID, parent.ID);
  // A child span shares its parent's trace id but has an id of its own, which also names the call.
  EXPECT_EQ(call->req->global_id(), parent.TraceID);
  EXPECT_EQ(call->req->traced_info().parent_span_id(), parent.ID);
  EXPECT_EQ(call->req->scheduling_hash(), 77u);
  EXPECT_EQ(call->String(), base::Sprintf("rpc.Call(/S.Get, #%016x, client)", call->id));
}

TEST(FillTraceInfoTest, ADebugLoggedSpanTravelsInTheSideChannelAndLogsTheRequest) {
  debug::mireth::mirethspan::Init();
  base::testutil::ScopedFlag allow("trace_span_allow_mireth_tracing", "true");
  debug::mireth::testing::ScopedRecordingAdapter adapter(debug::mireth::clientadapter::kDefaultClient, "sys");
  debug::mireth::mirethspan::SpanOptions options;
  options.Name = "s";
  options.TraceID = 11;
  options.SpanID = 12;
  options.Enable = true;
  auto debugLog = debug::mireth::mirethspan::New(options);
  ASSERT_TRUE(debugLog && *debugLog != nullptr);
  // Drops what was recorded so far, so the counts below cover only what fillTraceInfo adds.
  adapter->Clear();

  // The entries are not cleared between rounds, so the round that must log nothing has to come
  // first.
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    Call call;
    call.service = "S";
    call.method_name = "Get";
    // 0x4001 contains the debug-log bit 0x4000 and 0x0001 does not. Both rounds attach the span,
    // so the mask alone decides.
    call.span.Mask = asked ? 0x4001 : 0x0001;
    call.span.SetMirethSpan(*debugLog);
    auto args = std::make_unique<RPC_Request>();
    args->set_method("payload");
    call.args = std::move(args);
    RPC_Request hdr;
    fillTraceInfo(hdr, call);
    EXPECT_EQ(hdr.trace_mask(), call.span.Mask);
    EXPECT_EQ(hdr.has_request_extensions(), asked);
    EXPECT_EQ(adapter->Entries().size(), asked ? 1u : 0u);
  }
}

}  // namespace
}  // namespace rpc
