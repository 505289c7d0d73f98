#include "cloud/transport/hurm/invoke.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace cloud::transport::hurm {
namespace {

using base::grpcstatus::StatusError;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The key-management client's retry option: codes 14 and 4, 100 ms growing by 1.3 to 60 s.
// Counts how often its factory ran.
struct KmsRetry {
  int factory_runs = 0;
  CallOptionPtr option() {
    return WithRetry([this] {
      ++factory_runs;
      return OnCodes({14, 4}, Backoff(milliseconds(100), seconds(60), 1.3));
    });
  }
};

// A fake call that answers with the scripted errors in turn (the empty error once they run out)
// and records the contexts and settings it was called with.
struct FakeCall {
  std::vector<base::Error> answers;
  std::vector<base::ContextPtr> contexts{};
  std::vector<CallSettings> settings{};
  APICall fn() {
    return [this](const base::ContextPtr& ctx, CallSettings s) {
      contexts.push_back(ctx);
      settings.push_back(std::move(s));
      const std::size_t i = contexts.size() - 1;
      return i < answers.size() ? answers[i] : base::Error();
    };
  }
};

// A sleep that never waits: it records the pause and moves the fake clock on by it.
struct RecordingSleep {
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::vector<base::Duration> pauses;
  SleepFunc fn() {
    return [this](const base::ContextPtr& ctx, base::Duration d) {
      pauses.push_back(d);
      clock->Advance(d);
      return ctx->Err();
    };
  }
};

class InvokeTest : public ::testing::Test {
 protected:
  ScopedPauseDraw draw_{[](std::int64_t n) { return n - 1; }};  // every pause is its ceiling
  RecordingSleep sleep_;
  FakeCall call_;
  KmsRetry retry_;

  base::Error Run(const base::ContextPtr& ctx, std::vector<CallOptionPtr> opts) {
    CallSettings settings;
    for (const auto& o : opts) o->Resolve(settings);
    return invoke(ctx, call_.fn(), settings, sleep_.fn());
  }
  base::ContextPtr Ctx() { return base::Background(sleep_.clock); }
};

const base::Error kUnavailable = StatusError(14, "connection refused");
const base::Error kDenied = StatusError(7, "caller lacks permission");

TEST_F(InvokeTest, AttemptLoopCases) {
  const base::Error unknown_ca =
      StatusError(14, "connection error: desc = transport: x509: certificate signed by unknown authority");
  const base::Error other_host = StatusError(
      14, "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:443: Peer name 127.0.0.1 is not in "
          "peer certificate");
  const base::Error boom("boom");
  const RetryerFactory none = [] { return std::unique_ptr<Retryer>(); };
  struct Case {
    const char* name;
    std::vector<base::Error> answers;
    bool with_retry;  // the key-management retry option, else `other` (if any)
    RetryerFactory other;
    std::size_t attempts;
    std::vector<base::Duration> pauses;
    int factory_runs;
    base::Error want;       // the very error returned (not converted)...
    bool want_api = false;  // ...unless this asks for an APIError made from the last answer
  };
  for (Case& c : std::vector<Case>{
           {"success at once", {}, true, nullptr, 1, {}, 0, base::Error()},
           {"retried codes, then success", {kUnavailable, StatusError(4, "slow"), kUnavailable}, true, nullptr, 4,
            {milliseconds(100), milliseconds(130), milliseconds(169)}, 1, base::Error()},
           {"a code not retried ends the loop", {kUnavailable, kDenied}, true, nullptr, 2, {milliseconds(100)}, 1,
            base::Error(), true},
           {"no retry option", {kUnavailable}, false, nullptr, 1, {}, 0, base::Error(), true},
           {"a factory that gives none", {kUnavailable}, false, none, 1, {}, 0, base::Error(), true},
           {"an error with no status is not retried", {boom}, true, nullptr, 1, {}, 1, boom},
           {"an unknown authority is final", {unknown_ca}, true, nullptr, 1, {}, 0, unknown_ca},
           {"a certificate for another host is final", {other_host}, true, nullptr, 1, {}, 0, other_host},
       }) {
    SCOPED_TRACE(c.name);
    call_ = FakeCall{c.answers};
    sleep_.pauses.clear();
    retry_.factory_runs = 0;
    std::vector<CallOptionPtr> opts;
    if (c.with_retry) opts.push_back(retry_.option());
    if (c.other) opts.push_back(WithRetry(c.other));
    const base::Error got = Run(Ctx(), opts);

    EXPECT_EQ(call_.contexts.size(), c.attempts);
    EXPECT_EQ(sleep_.pauses, c.pauses);
    EXPECT_EQ(retry_.factory_runs, c.factory_runs);
    if (c.want_api) {
      const auto* api = base::As<apierror::APIError>(got);
      ASSERT_NE(api, nullptr);
      EXPECT_TRUE(base::Is(got, c.answers.back()));  // it wraps the call's error
      EXPECT_EQ(api->GRPCStatus().code, base::grpcstatus::StatusCode(c.answers.back()));
    } else {
      EXPECT_EQ(got, c.want);  // the very error, not converted
    }
  }
}

TEST_F(InvokeTest, AttemptsSeeTheCallContextAndACopyOfTheSettings) {
  call_ = FakeCall{{kUnavailable}};
  static const int key = 0;
  const base::ContextPtr ctx = base::WithValue(Ctx(), &key, 5);
  CallSettings settings;
  settings.Path = "/v1/keys:decrypt";
  settings.Retry = [] { return OnCodes({14}, Backoff()); };
  EXPECT_FALSE(invoke(ctx, call_.fn(), settings, sleep_.fn()));
  ASSERT_EQ(call_.contexts.size(), 2u);
  for (const auto& c : call_.contexts) EXPECT_NE(c->Value(&key), nullptr);
  EXPECT_EQ(call_.settings[1].Path, "/v1/keys:decrypt");
}

TEST_F(InvokeTest, TheFactoryRunsOncePerInvocation) {
  const CallOptionPtr opt = retry_.option();
  for (int i = 1; i <= 2; ++i) {
    call_ = FakeCall{{kUnavailable, kUnavailable, kUnavailable}};
    sleep_.pauses.clear();
    EXPECT_FALSE(Run(Ctx(), {opt}));
    EXPECT_EQ(retry_.factory_runs, i);
    // Each invocation starts from a fresh back-off.
    EXPECT_EQ(sleep_.pauses, (std::vector<base::Duration>{milliseconds(100), milliseconds(130), milliseconds(169)}));
  }
}

TEST_F(InvokeTest, ADeadlineInAPauseGivesTheContextsError) {
  call_ = FakeCall{std::vector<base::Error>(100, kUnavailable)};
  auto [ctx, cancel] = base::WithTimeout(Ctx(), seconds(1));
  const base::Error got = Run(ctx, {retry_.option()});
  EXPECT_TRUE(base::Is(got, base::kErrDeadlineExceeded));
  EXPECT_EQ(got.message(), "context deadline exceeded");
  EXPECT_EQ(base::As<apierror::APIError>(got), nullptr);
  EXPECT_FALSE(base::Is(got, kUnavailable));
  // 100 + 130 + 169 + 219.7 + 285.61 ms pass 900 ms; the sixth pause crosses the deadline.
  EXPECT_EQ(sleep_.pauses.size(), 6u);
  EXPECT_EQ(call_.contexts.size(), 6u);
}

// A peer that never answers: each attempt ends with its own time limit, as a retried
// DEADLINE_EXCEEDED naming the peer, until the attempt limit; the call's own deadline ending in
// an attempt stays the context's error.
TEST_F(InvokeTest, SilentPeerUsesUpTheAttemptsEachWithinItsLimit) {
  int attempts = 0;
  const APICall silent = [&](const base::ContextPtr& ctx, CallSettings) {
    ++attempts;
    sleep_.clock->Advance(seconds(61));
    return ctx->Err();
  };
  const std::vector<CallOptionPtr> opts = {retry_.option(), WithAttemptTimeout(seconds(60), "the service"),
                                           WithMaxAttempts(3)};
  CallSettings settings;
  for (const auto& o : opts) o->Resolve(settings);
  auto [ctx, cancel] = base::WithTimeout(Ctx(), seconds(600));
  const base::Error got = invoke(ctx, silent, settings, sleep_.fn());
  EXPECT_EQ(got.message(), "rpc error: code = DeadlineExceeded desc = the service gave no answer within 60s");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(sleep_.pauses.size(), 2u);

  attempts = 0;
  auto [short_ctx, cancel_short] = base::WithTimeout(Ctx(), seconds(30));
  const base::Error own = invoke(short_ctx, silent, settings, sleep_.fn());
  EXPECT_TRUE(base::Is(own, base::kErrDeadlineExceeded)) << own.message();
  EXPECT_EQ(attempts, 1);
}

TEST_F(InvokeTest, TimeoutAppliesOnlyToAContextWithoutDeadline) {
  CallSettings settings;
  settings.timeout = seconds(5);
  auto [with_deadline, cancel] = base::WithTimeout(Ctx(), seconds(600));
  EXPECT_FALSE(invoke(with_deadline, call_.fn(), settings, sleep_.fn()));
  EXPECT_FALSE(invoke(Ctx(), call_.fn(), settings, sleep_.fn()));
  ASSERT_EQ(call_.contexts.size(), 2u);
  EXPECT_EQ(call_.contexts[0]->Deadline(), with_deadline->Deadline());
  EXPECT_EQ(call_.contexts[1]->Deadline(), sleep_.clock->Now() + seconds(5));
  // The timeout's context is released when the call returns.
  EXPECT_TRUE(base::Is(call_.contexts[1]->Err(), base::kErrCanceled));
}

TEST(Invoke, ResolvesOptionsInOrderAndWaitsWithSleep) {
  // A cancelled context ends the first pause at once, with the context's error.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int attempts = 0;
  int first_runs = 0;
  const base::Error got = Invoke(
      ctx,
      [&](const base::ContextPtr&, CallSettings) {
        ++attempts;
        return kUnavailable;
      },
      {WithRetry([&] {
         ++first_runs;
         return std::unique_ptr<Retryer>();
       }),
       WithRetry([] { return OnCodes({14}, Backoff(seconds(3600), seconds(3600), 2)); })});
  EXPECT_TRUE(base::Is(got, base::kErrCanceled));
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(first_runs, 0);
}

TEST(Sleep, EndsWhenTheTimePassesOrTheContextEnds) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithTimeout(base::Background(clock), seconds(10));
  base::Error slept = base::Error("unset");
  std::thread sleeper([&, ctx = ctx] { slept = Sleep(ctx, seconds(2)); });
  clock->AwaitWaiters(1);
  clock->Advance(seconds(2));
  sleeper.join();
  EXPECT_FALSE(slept);

  std::thread cut([&, ctx = ctx] { slept = Sleep(ctx, seconds(3600)); });
  clock->AwaitWaiters(1);
  clock->Advance(seconds(8));
  cut.join();
  EXPECT_TRUE(base::Is(slept, base::kErrDeadlineExceeded));
}

}  // namespace
}  // namespace cloud::transport::hurm
