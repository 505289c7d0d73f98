/*
 * Drives the wait loop and its decision helpers without a network, with a fake clock in place of
 * real time. The back-off, the choice of resendable statuses and the mapping of context errors are
 * checked by tables. For the loop itself, a fixture builds a started call whose channel never
 * dials, and hands sendAndWait steps that play back a script of send results and record what was
 * asked. A test first starts the call, then sets the script, then waits, either on its own thread
 * or on a second one while it moves the clock or cancels.
 */
#include "rpc/client/client_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/status/init.h"
#include "base/testutil/scoped_flag.h"
#include "base/timer/timer.h"
#include "rpc/call/call.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_start.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

base::status::Status rpcStatus(rpcstatus::Code code, std::string message = "") {
  return base::status::Status(rpcstatus::RPCSpace(), code, std::move(message));
}

// Runs once per plain test and once for the fixture's suite, so a single process may go through
// these initializers several times; whatever is added here has to bear that.
void initRuntime() {
  base::status::Init();
  rpcstatus::Init();
  observability::subsetting::subset::Init();
  observability::subsetting::ambrevel::Init();
  rpc::Init();
}

TEST(ResendDelayTest, TheFirstTenGoOutAtOnceThenTheBackoffGrows) {
  initRuntime();
  // With the flag on, the steps count from the tenth resend: attempt 11 is one step, at most 100
  // ms * 1.3 = 130 ms, and attempt 12 two steps, at most 169 ms. With it off, attempt 11 already
  // counts eleven steps, about 1.79 s before the 1 s cap. Equal bounds of 0 make the undelayed
  // rows exact.
  struct Case {
    bool progressiveFix;
    int attempt;
    bool delayed;
    base::Duration min, max;
  } cases[] = {
      {false, 1, false, 0ns, 0ns},
      {false, 10, false, 0ns, 0ns},
      {false, 11, true, 600ms, 1s},  // eleven steps reach the cap, less up to 40 %
      {false, 40, true, 600ms, 1s},
      {true, 10, false, 0ns, 0ns},
      {true, 11, true, 100ms, 130ms},
      {true, 12, true, 100ms, 169ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.progressiveFix << " " << c.attempt);
    base::testutil::ScopedFlag fix("rpc_client_enable_progressive_backoff_fix", c.progressiveFix ? "true" : "false");
    // The delay has random jitter, so one draw would say little about the bounds.
    for (int i = 0; i < 50; ++i) {
      auto [delay, delayed] = delayResend(c.attempt);
      EXPECT_EQ(delayed, c.delayed);
      EXPECT_GE(delay, c.min);
      EXPECT_LE(delay, c.max);
    }
  }
}

TEST(ResendDecisionTest, TemporaryStatuses) {
  initRuntime();
  for (rpcstatus::Code code : {3, 5, 7, 8, 10, 17, 30, 99}) {
    EXPECT_TRUE(temporaryStatus(rpcStatus(code))) << code;
  }
  // 29 sits just below the open range that starts at 30, so this pair of lists pins that boundary
  // from both sides.
  for (rpcstatus::Code code : {1, 2, 4, 6, 9, 11, 15, 18, 29}) {
    EXPECT_FALSE(temporaryStatus(rpcStatus(code))) << code;
  }
  EXPECT_FALSE(temporaryStatus(base::status::Status()));
  // Code 5 is temporary in the RPC space, so only the space can make this one final.
  EXPECT_FALSE(temporaryStatus(base::status::Status(rpcstatus::AppSpace(), 5, "")));
}

TEST(ContextStatusTest, ByTheContextsError) {
  initRuntime();
  struct Case {
    base::Error err;
    rpcstatus::Code code;
  } cases[] = {
      {base::Error(base::kErrDeadlineExceeded), rpcstatus::kDeadlineExceeded},
      {base::Error(base::kErrCanceled), rpcstatus::kCancelled},
      {base::Error("gone"), rpcstatus::kError},
  };
  for (const Case& c : cases) {
    const base::status::Status st = contextStatus(c.err);
    EXPECT_EQ(st.space(), rpcstatus::RPCSpace());
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.message(), c.err.message());
  }
}

// A started call on a channel without backends, and what the steps were asked to do.
class SendAndWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initRuntime(); }

  SendAndWaitTest() {
    ClientConnOptions o;
    o.target = "127.0.0.1:1";
    o.dial = [](std::shared_ptr<netAddrConn>, const dialPlan&) {};
    channel = ClientConn::make(std::move(o));
    md.method_name = "Get";
  }
  ~SendAndWaitTest() override {
    // The watch's callback holds a plain reference to the call, so it is stopped while the call
    // still exists. The call may be gone already, when a test dropped it.
    if (call && call->stop_watch_parent) call->stop_watch_parent();
    EXPECT_FALSE(channel->Close());
  }

  void start(base::ContextPtr ctx) {
    // A new call each time lets one test start several in turn; none inherits the status, queue or
    // byte count of the one before.
    call = std::make_shared<Call>();
    call->client = channel.get();
    call->service = "S";
    call->method_name = "Get";
    call->md = &md;
    callClientInit(*call, std::move(ctx));
    ASSERT_TRUE(startUsing(*call, nullptr, nullptr, std::make_unique<RPC_Request>(), {}).has_value());
    ASSERT_FALSE(initReq(*call, 0ns));
    startRPC(*call);
  }

  // Sends fail with `failures` in turn, then succeed with a response event.
  callSteps steps() {
    return {
        .send =
            [this] {
              ++sends;
              // `sends` is already incremented, so send number n takes entry n - 1: with 11
              // failures, the 12th send is the first to succeed. A null status in the script
              // returns here without a response event, which leaves the call waiting.
              if (static_cast<std::size_t>(sends) <= failures.size()) return failures[sends - 1];
              callEvent ev;
              // `nc` stays unset, which matches a call that has no backend; the loop would drop
              // the event otherwise.
              ev.kind = 1;
              call->event_queue.Push(std::move(ev));
              return base::status::Status();
            },
        .handleResponse = [this](callEvent&) { ++responses; return false; },
        .sendCancel = [this](MessagePtr, RPC_Request& hdr) { cancels.push_back(hdr); },
    };
  }

  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<ClientConn> channel;
  MethodDesc md;
  // Members are destroyed from the last to the first, so the call goes before the method
  // descriptor and the channel it points to.
  std::shared_ptr<Call> call;
  std::vector<base::status::Status> failures;
  // Atomic because tests read it while the waiting thread still sends; the plain fields beside it
  // are read only after that thread is joined, or on the same thread.
  std::atomic<int> sends{0};
  int responses = 0;
  std::vector<RPC_Request> cancels;
};

TEST_F(SendAndWaitTest, TemporaryFailuresAreResentAtOnceTenTimesThenAfterADelay) {
  start(base::Background(clock));
  failures.assign(11, rpcStatus(rpcstatus::kUnreachable, "down"));
  std::thread waiter([&] { sendAndWait(*call, *channel, steps()); });
  clock->AwaitWaiters(1);  // the resend timer is set: the clock's timer thread waits for it
  EXPECT_EQ(sends.load(), 11);  // the first send and ten resends; the 11th resend waits
  // One millisecond short of the smallest delay for attempt 11 with the progressive flag off (600
  // ms). The next step brings the total to 1 s, the cap, so the timer fires whatever the jitter
  // was.
  clock->Advance(599ms);
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(sends.load(), 11);
  clock->Advance(401ms);
  waiter.join();
  EXPECT_EQ(sends.load(), 12);
  EXPECT_EQ(responses, 1);
}

// The resend timer outlives the call it was set for: firing after the call has gone touches
// nothing of it.
TEST_F(SendAndWaitTest, ACallCancelledWhileAResendWaitsIsGoneBeforeTheTimerFires) {
  start(base::Background(clock));
  failures.assign(11, rpcStatus(rpcstatus::kUnreachable, "down"));
  std::thread waiter([&] { sendAndWait(*call, *channel, steps()); });
  clock->AwaitWaiters(1);
  cancelRequest(*call, rpcStatus(rpcstatus::kCancelled, "stop"));
  waiter.join();
  EXPECT_EQ(call->status.code(), rpcstatus::kCancelled);
  // sendAndWait has returned, so its timer is stopped and the retry target's queue pointer
  // cleared; the full second that follows covers the longest delay the timer could have had.
  call.reset();
  clock->Advance(1s);
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(sends.load(), 11);
}

TEST_F(SendAndWaitTest, NoResend) {
  struct Case {
    std::string name;
    base::status::Status failure;
    bool failFast;
    std::int64_t wireInBytes;
  } cases[] = {
      {"a final status", rpcStatus(rpcstatus::kClientError, "bad"), false, 0},
      {"a fail-fast call", rpcStatus(rpcstatus::kUnreachable, "down"), true, 0},
      {"bytes received", rpcStatus(rpcstatus::kUnreachable, "down"), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(base::Background(clock));
    call->fail_fast = c.failFast;
    call->wire_in_bytes = c.wireInBytes;
    failures = {c.failure};
    // The counter also indexes the script, so it must restart with each call.
    sends = 0;
    sendAndWait(*call, *channel, steps());
    EXPECT_EQ(sends.load(), 1);
    EXPECT_EQ(call->status.code(), c.failure.code());
    EXPECT_EQ(call->status.message(), c.failure.message());
  }
}

TEST_F(SendAndWaitTest, AResponseFromAnotherBackendIsDropped) {
  start(base::Background(clock));
  std::shared_ptr<netAddrConn> other = netAddrConn::make(*channel, "127.0.0.1:2", nullptr, nullptr);
  callEvent stale;
  stale.kind = 1;
  // The call has no backend, so any non-null one differs from it. The event holds a bare pointer,
  // and `other` keeps the connection alive until the wait is over.
  stale.nc = other.get();
  call->event_queue.Push(std::move(stale));
  callEvent unknown;
  // No case of the loop has this kind; it is logged and the wait goes on.
  unknown.kind = 9;
  call->event_queue.Push(std::move(unknown));
  sendAndWait(*call, *channel, steps());
  EXPECT_EQ(responses, 1);  // only the one from the call's own (absent) backend
}

TEST_F(SendAndWaitTest, AContextEndedBeforeTheStartCancelsOnce) {
  auto [ctx, cancel] = base::WithCancel(base::Background(clock));
  cancel();
  start(ctx);
  watchParentDone(*call);
  cancelRequest(*call, rpcStatus(rpcstatus::kDeadlineExceeded));  // later cancellations change nothing
  failures = {base::status::Status()};  // the send goes out and nothing answers
  // The loop sends before it pops anything, so the call goes out even though it is cancelled
  // already; the cancel event then ends it with one cancel header.
  sendAndWait(*call, *channel, steps());
  EXPECT_EQ(call->status.code(), rpcstatus::kCancelled);
  EXPECT_EQ(call->status.message(), "context canceled");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].type(), RPC_Request::CANCEL_REQUEST);
  EXPECT_EQ(cancels[0].id(), call->id);
  EXPECT_EQ(cancels[0].global_id(), call->span.TraceID);
}

TEST_F(SendAndWaitTest, AContextDeadlineCancelsTheWaitingCall) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), 3s);
  start(ctx);
  watchParentDone(*call);
  failures = {base::status::Status()};
  std::thread waiter([&] { sendAndWait(*call, *channel, steps()); });
  while (sends.load() < 1) std::this_thread::yield();
  // The send has been counted and pushed no event, so the deadline is what ends this wait.
  clock->Advance(3s);
  waiter.join();
  EXPECT_EQ(call->status.code(), rpcstatus::kDeadlineExceeded);
  EXPECT_EQ(cancels.size(), 1u);
  cancel();
}

}  // namespace
}  // namespace rpc
