#include "cloud/auth/token_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <tuple>
#include <thread>
#include <vector>

#include "base/format.h"

namespace cloud::auth {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A provider that counts its calls and the calls in flight at once, makes tokens that live
// `lifetime` on the fake clock (zero: never expire), fails while told to, and holds every call
// at a gate while it is closed.
class CountingProvider final : public TokenProvider {
 public:
  CountingProvider(std::shared_ptr<base::FakeClock> clock, base::Duration lifetime)
      : clock_(std::move(clock)), lifetime_(lifetime) {}

  base::Result<auth::Token> Token(const base::ContextPtr&) const override {
    std::unique_lock<std::mutex> lock(mu_);
    int n = ++calls_;
    ++in_flight_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    lock.unlock();
    // Widens the window in which another fetch could overlap this one.
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    lock.lock();
    --in_flight_;
    if (fail_) return base::Fail(failure_);
    auth::Token t{.Value = base::Sprintf("token-%d", n), .Type = "Bearer"};
    if (lifetime_ != base::Duration::zero()) t.Expiry = platform::walltime::Now(*clock_).Add(lifetime_);
    return t;
  }

  int calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int max_in_flight() const {
    std::lock_guard<std::mutex> lock(mu_);
    return max_in_flight_;
  }
  void Fail(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_ = fail;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void AwaitCalls(int n) const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return calls_ >= n; });
  }
  const base::Error failure_{"token endpoint unreachable"};

 private:
  std::shared_ptr<base::FakeClock> clock_;
  base::Duration lifetime_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int calls_ = 0;
  mutable int in_flight_ = 0;
  mutable int max_in_flight_ = 0;
  bool fail_ = false;
  bool open_ = true;
};

struct CacheFixture {
  explicit CacheFixture(base::Duration lifetime, CachedTokenProviderOptions options = {})
      : clock(std::make_shared<base::FakeClock>()),
        provider(std::make_shared<CountingProvider>(clock, lifetime)),
        ctx(base::Background(clock)) {
    options.Clock = clock;
    cache = std::make_shared<CachedTokenProvider>(provider, &options);
  }
  std::string Value() {
    auto t = cache->Token(ctx);
    EXPECT_TRUE(t) << t.error().message();
    return t ? t->Value : "";
  }

  std::shared_ptr<base::FakeClock> clock;
  std::shared_ptr<CountingProvider> provider;
  std::shared_ptr<CachedTokenProvider> cache;
  base::ContextPtr ctx;
};

TEST(TokenCache, TokenWithoutExpiryIsFetchedOnce) {
  CacheFixture f(base::Duration::zero());
  EXPECT_EQ(f.Value(), "token-1");
  f.clock->Advance(std::chrono::hours(24 * 365 * 10));
  EXPECT_EQ(f.Value(), "token-1");
  f.cache->AwaitBackgroundRefresh();
  EXPECT_EQ(f.provider->calls(), 1);
}

TEST(TokenCache, StaleTokenIsServedWhileOneBackgroundRefreshRuns) {
  CacheFixture f(std::chrono::hours(1));
  EXPECT_EQ(f.Value(), "token-1");
  f.clock->Advance(minutes(58));  // two minutes left, within the 225-second margin: stale
  f.provider->Close();
  std::vector<std::thread> callers;
  std::atomic<int> stale_served = 0;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto t = f.cache->Token(f.ctx);
        if (t && t->Value == "token-1") ++stale_served;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(stale_served, 160);
  f.provider->AwaitCalls(2);
  EXPECT_EQ(f.provider->calls(), 2);

  f.provider->Open();
  f.cache->AwaitBackgroundRefresh();
  EXPECT_EQ(f.Value(), "token-2");
  EXPECT_EQ(f.provider->calls(), 2);
}

TEST(TokenCache, FailedBackgroundRefreshStartsNoOtherUntilAFetchIsWaitedFor) {
  CacheFixture f(std::chrono::hours(1));
  EXPECT_EQ(f.Value(), "token-1");
  f.clock->Advance(minutes(58));
  f.provider->Fail(true);
  EXPECT_EQ(f.Value(), "token-1");  // starts the refresh, which fails unseen
  f.cache->AwaitBackgroundRefresh();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.Value(), "token-1");
  f.cache->AwaitBackgroundRefresh();
  EXPECT_EQ(f.provider->calls(), 2);

  // At expiry the caller waits for a fetch, and that clears the failure.
  f.provider->Fail(false);
  f.clock->Advance(minutes(3));
  EXPECT_EQ(f.Value(), "token-3");
  f.clock->Advance(minutes(58));
  EXPECT_EQ(f.Value(), "token-3");
  f.cache->AwaitBackgroundRefresh();
  EXPECT_EQ(f.Value(), "token-4");
}

TEST(TokenCache, FailedFetchReturnsItsErrorAndKeepsTheOldToken) {
  CacheFixture f(std::chrono::hours(1));
  EXPECT_EQ(f.Value(), "token-1");
  const auto issued = f.clock->Now();
  f.clock->Advance(minutes(61));
  f.provider->Fail(true);
  auto t = f.cache->Token(f.ctx);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), f.provider->failure_);
  // The old token is still there: once the clock is back within its life, it is served.
  f.clock->Set(issued + minutes(1));
  EXPECT_EQ(f.Value(), "token-1");
  EXPECT_EQ(f.provider->calls(), 2);
}

TEST(TokenCache, RefreshChoicesByOptions) {
  struct Case {
    const char* name;
    CachedTokenProviderOptions options;
    base::Duration advance;
    int calls;  // after the first fetch and one more call
  };
  const Case cases[] = {
      {"auto refresh off serves an expired token", {.NoAutoRefresh = true}, minutes(61), 1},
      {"auto refresh on fetches at expiry", {}, minutes(61), 2},
      // Blocking refresh judges validity by the fixed 225 seconds, whatever the margin.
      {"blocking, 10-minute margin, 5 minutes left", {.ExpiryMargin = minutes(10), .NoAsyncRefresh = true}, minutes(55), 1},
      {"blocking, 3 minutes left", {.NoAsyncRefresh = true}, minutes(57), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFixture f(std::chrono::hours(1), c.options);
    EXPECT_EQ(f.Value(), "token-1");
    f.clock->Advance(c.advance);
    EXPECT_EQ(f.Value(), c.calls == 1 ? "token-1" : "token-2");
    f.cache->AwaitBackgroundRefresh();
    EXPECT_EQ(f.provider->calls(), c.calls);
  }
}

TEST(TokenCache, NonBlockingMarginBeyondTheFixedOneRefreshesInTheBackground) {
  CacheFixture f(std::chrono::hours(1), {.ExpiryMargin = minutes(10)});
  EXPECT_EQ(f.Value(), "token-1");
  f.clock->Advance(minutes(55));
  EXPECT_EQ(f.Value(), "token-1");
  f.cache->AwaitBackgroundRefresh();
  EXPECT_EQ(f.Value(), "token-2");
}

TEST(TokenCache, WrappingACacheReturnsThatCache) {
  auto clock = std::make_shared<base::FakeClock>();
  auto cache = NewCachedTokenProvider(std::make_shared<CountingProvider>(clock, minutes(1)));
  CachedTokenProviderOptions blocking{.NoAsyncRefresh = true};
  EXPECT_EQ(NewCachedTokenProvider(cache, &blocking), cache);
}

// A token that lives less than the margin is stale as soon as it arrives: callers keep getting
// it while refreshes run one at a time, never two at once, also when all start on an empty
// cache together.
TEST(TokenCache, ShortTokenNeverHasTwoRefreshesRunning) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    CacheFixture f(seconds(60), {.NoAsyncRefresh = blocking});
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int j = 0; j < 50; ++j) EXPECT_FALSE(f.Value().empty());
      });
    }
    for (auto& t : callers) t.join();
    f.cache->AwaitBackgroundRefresh();
    EXPECT_EQ(f.provider->max_in_flight(), 1);
  }
}

// A fetch that takes two seconds on the fake clock, or ends with its caller's context.
class TwoSecondProvider final : public TokenProvider {
 public:
  base::Result<auth::Token> Token(const base::ContextPtr& ctx) const override {
    ++calls;
    if (base::Error err = ctx->Wait(seconds(2))) return base::Fail(err);
    return auth::Token{.Value = "slow", .Type = "Bearer"};
  }
  mutable std::atomic<int> calls = 0;
};

// Callers of one cache on threads of their own, each with a deadline on the fake clock or none.
class Callers {
 public:
  Callers(CachedTokenProvider& cache, std::shared_ptr<base::FakeClock> clock) : cache_(cache), clock_(std::move(clock)) {}
  ~Callers() {
    for (auto& c : callers_) {
      if (c->thread.joinable()) c->thread.join();
    }
  }
  // Starts a caller and waits until it, and every caller before it, waits on the clock.
  void Start(std::optional<base::Duration> deadline) {
    auto c = std::make_unique<Caller>();
    Caller* raw = c.get();
    callers_.push_back(std::move(c));
    raw->thread = std::thread([this, raw, deadline] {
      base::ContextPtr ctx = base::Background(clock_);
      base::CancelFunc cancel = [] {};
      if (deadline) std::tie(ctx, cancel) = base::WithTimeout(ctx, *deadline);
      base::Result<auth::Token> got = cache_.Token(ctx);
      cancel();
      std::lock_guard<std::mutex> l(raw->mu);
      raw->got = std::move(got);
    });
    clock_->AwaitWaiters(callers_.size());
  }
  // What caller `i` got: nothing while it still waits.
  std::optional<base::Result<auth::Token>> Got(std::size_t i) {
    std::lock_guard<std::mutex> l(callers_[i]->mu);
    return callers_[i]->got;
  }
  void Join(std::size_t i) {
    if (callers_[i]->thread.joinable()) callers_[i]->thread.join();
  }

 private:
  struct Caller {
    std::thread thread;
    std::mutex mu;
    std::optional<base::Result<auth::Token>> got;  // guarded by mu
  };
  CachedTokenProvider& cache_;
  std::shared_ptr<base::FakeClock> clock_;
  std::vector<std::unique_ptr<Caller>> callers_;
};

TEST(TokenCache, WaitersBehindAFetchKeepTheirOwnDeadlines) {
  auto clock = std::make_shared<base::FakeClock>();
  auto provider = std::make_shared<TwoSecondProvider>();
  CachedTokenProviderOptions options{.Clock = clock};
  CachedTokenProvider cache(provider, &options);
  const base::Duration ms100 = std::chrono::milliseconds(100);
  // The first caller fetches; the others find its fetch in flight.
  const std::vector<std::optional<base::Duration>> deadlines = {
      std::nullopt, ms100, ms100, ms100, seconds(1), seconds(1), std::nullopt, std::nullopt};
  Callers callers(cache, clock);
  for (const auto& d : deadlines) callers.Start(d);

  // After each step the callers whose deadline it reached have their context's error; the others
  // still wait. At two seconds the fetch ends and they have its token.
  std::vector<bool> joined(deadlines.size(), false);
  base::Duration now{};
  for (base::Duration step : std::vector<base::Duration>{ms100, seconds(1) - ms100, seconds(1)}) {
    clock->Advance(step);
    now += step;
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < deadlines.size(); ++i) {
      SCOPED_TRACE(i);
      if (joined[i]) continue;
      const bool expired = deadlines[i] && *deadlines[i] <= now;
      if (!expired && now < seconds(2)) {
        ++waiting;
        continue;
      }
      callers.Join(i);
      joined[i] = true;
      auto got = callers.Got(i);
      ASSERT_TRUE(got.has_value());
      if (expired) {
        ASSERT_FALSE(got->has_value());
        EXPECT_TRUE(base::Is(got->error(), base::kErrDeadlineExceeded)) << got->error().message();
      } else {
        ASSERT_TRUE(got->has_value()) << got->error().message();
        EXPECT_EQ((*got)->Value, "slow");
      }
    }
    if (waiting > 0) {
      clock->AwaitWaiters(waiting);
      for (std::size_t i = 0; i < deadlines.size(); ++i) {
        if (!joined[i]) {
          EXPECT_FALSE(callers.Got(i).has_value()) << i;
        }
      }
    }
  }
  EXPECT_EQ(provider->calls, 1);
}

TEST(TokenCache, AFetchCutByItsCallersDeadlineLeavesTheWaitersToFetchAgain) {
  auto clock = std::make_shared<base::FakeClock>();
  auto provider = std::make_shared<TwoSecondProvider>();
  CachedTokenProviderOptions options{.Clock = clock};
  CachedTokenProvider cache(provider, &options);
  Callers callers(cache, clock);
  callers.Start(std::chrono::milliseconds(100));
  callers.Start(std::nullopt);
  callers.Start(std::nullopt);

  clock->Advance(std::chrono::milliseconds(100));
  callers.Join(0);
  auto first = callers.Got(0);
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_TRUE(base::Is(first->error(), base::kErrDeadlineExceeded));

  // One waiter fetches again, the other waits for that fetch.
  while (provider->calls < 2) std::this_thread::yield();
  clock->AwaitWaiters(2);
  clock->Advance(seconds(2));
  for (std::size_t i : {1u, 2u}) {
    callers.Join(i);
    auto got = callers.Got(i);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->Value, "slow");
  }
  EXPECT_EQ(provider->calls, 2);
}

}  // namespace
}  // namespace cloud::auth
