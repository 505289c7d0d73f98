#include "cloud/auth/token_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

}  // namespace
}  // namespace cloud::auth
