/*
 * Drives the cache through good, failing, refused and slow builds on a fake clock. A scripted
 * loader and indexer decide how each build ends, and the fixture's tick helpers start a rebuild
 * and wait for it, so a check after them sees a settled cache. ValueOfOne reads the published
 * index through Query, and the count of loads tells a build that kept the old index from one that
 * never ran.
 */
#include "host/fastcache/fastcache.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/executor/executor.h"
#include "base/timer/timer.h"

namespace host::fastcache {
namespace {

using IntPairs = wendrel::Indexable<int, int>;

// Answers a key with the pairs that have it.
class FastcacheListQueryable final : public wendrel::Queryable<int, int> {
 public:
  explicit FastcacheListQueryable(IntPairs pairs) : pairs_(std::move(pairs)) {}
  base::Result<IntPairs> Query(const base::ContextPtr&, const int& key) const override {
    IntPairs out;
    for (const auto& p : pairs_) {
      if (p.Key == key) out.push_back(p);
    }
    // A key without pairs gives an empty list, not an error; ValueOfOne maps both to -1.
    return out;
  }

 private:
  IntPairs pairs_;
};

// Gives whatever the test last put in `next`; counts its loads and closes.
class FastcacheScriptedLoader final : public wendrel::Loader<int, int> {
 public:
  base::Error Close() override {
    ++closes;
    // An error with its own text lets a test see that Cache::Close hands on what the loader
    // returned.
    return base::Error("closed");
  }
  base::Result<IntPairs> Load(const base::ContextPtr&) override {
    std::function<void()> hook;
    base::Result<IntPairs> r;
    {
      // The hook and the answer are copied together, so a Set or OnLoad made while this load is
      // held affects the next load and not this one.
      std::lock_guard<std::mutex> l(mu);
      ++loads;
      hook = on_load;
      r = next;
    }
    // Run without mu because a hook may block, and the test's thread must still be able to call
    // Set, OnLoad and Loads meanwhile.
    if (hook) hook();
    return r;
  }
  void Set(base::Result<IntPairs> r) {
    std::lock_guard<std::mutex> l(mu);
    next = std::move(r);
  }
  void OnLoad(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(mu);
    on_load = std::move(hook);
  }
  int Loads() {
    std::lock_guard<std::mutex> l(mu);
    return loads;
  }
  // Guards next, on_load and loads, which the test's thread shares with a rebuild's thread.
  std::mutex mu;
  // By default a load succeeds with no pairs, which Build treats as a failure.
  base::Result<IntPairs> next = IntPairs{};
  std::function<void()> on_load;  // run by each Load, outside mu
  int loads = 0;
  int closes = 0;
};

// Indexes into a FastcacheListQueryable, or fails as told.
class FastcacheScriptedIndexer final : public wendrel::Indexer<int, int> {
 public:
  base::Result<std::shared_ptr<const wendrel::Queryable<int, int>>> Index(const base::ContextPtr&,
                                                                          const IntPairs& pairs) override {
    if (fail) return base::Fail(base::Error("index failed"));
    // A successful result that holds a null pointer: the second way in which indexing can yield
    // nothing to publish.
    if (no_index) return std::shared_ptr<const wendrel::Queryable<int, int>>();
    return std::make_shared<FastcacheListQueryable>(pairs);
  }
  // These flags have no lock: tests change them only between builds, after a tick helper has
  // waited for the last one.
  bool fail = false;
  bool no_index = false;
};

class FastcacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::FakeClock> fake_ = std::make_shared<base::FakeClock>();
  // Runs on fake_, so no test waits 900 real seconds; fake_ must be declared first, as members are
  // initialised in that order.
  std::shared_ptr<slowclock::SlowClock> clock_ = slowclock::SlowClock::New(std::chrono::seconds(900), fake_);
  std::shared_ptr<FastcacheScriptedLoader> loader_ = std::make_shared<FastcacheScriptedLoader>();
  std::shared_ptr<FastcacheScriptedIndexer> indexer_ = std::make_shared<FastcacheScriptedIndexer>();
  base::ContextPtr ctx_ = base::Background();

  // The value the cache gives for key 1, or -1 when it has no answer.
  static int ValueOfOne(const Cache<int, int>& cache) {
    auto got = cache.Query(base::Background(), 1);
    return got && !got->empty() ? got->front().Value : -1;
  }
  // A tick of the slow clock, and the rebuild it starts.
  void Tick(const Cache<int, int>& cache) {
    fake_->Advance(std::chrono::seconds(900));
    // The tick's callback must have run before AwaitRebuild, which would otherwise find no build
    // marked as running and return too early.
    base::AwaitTimersIdle(*fake_);
    cache.AwaitRebuild();
  }
  void TestTick(const Cache<int, int>& cache) {
    // Ticks the slow clock without moving fake time. The wait can follow directly because the
    // tests count on the subscribers having been called when this returns.
    clock_->TestOnlyTick(fake_->Now());
    cache.AwaitRebuild();
  }
};

TEST_F(FastcacheTest, MissingArgumentsGiveNoCache) {
  auto no_loader = Cache<int, int>::New(ctx_, nullptr, indexer_, clock_);
  EXPECT_EQ(no_loader.cache, nullptr);
  EXPECT_TRUE(base::Is(no_loader.err, kErrNoLoader));
  EXPECT_EQ(no_loader.err.message(), "New(): Argument `loader` must be non-nil");
  auto no_indexer = Cache<int, int>::New(ctx_, loader_, nullptr, clock_);
  EXPECT_EQ(no_indexer.cache, nullptr);
  EXPECT_EQ(no_indexer.err.message(), "New(): Argument `indexer` must be non-nil");
}

TEST_F(FastcacheTest, AFailedFirstBuildStillGivesTheCacheWhichBuildsAtTheNextTick) {
  loader_->Set(base::Fail(base::Error("no file")));
  auto made = Cache<int, int>::New(ctx_, loader_, indexer_, clock_);
  ASSERT_NE(made.cache, nullptr);
  EXPECT_EQ(made.err.message(), "failed to do initial cache load");
  EXPECT_EQ(made.cache->Cached(), nullptr);
  auto q = made.cache->Query(ctx_, 1);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message(), "no cached queryable");

  // New subscribes even after a failed first build, so the next tick tries again and loads this
  // pair.
  loader_->Set(IntPairs{{1, 10}});
  Tick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  EXPECT_EQ(made.cache->Close().message(), "closed");
  EXPECT_EQ(loader_->closes, 1);
}

TEST_F(FastcacheTest, EveryKindOfFailedRebuildKeepsTheCurrentIndex) {
  loader_->Set(IntPairs{{1, 10}});
  auto made = Cache<int, int>::New(ctx_, loader_, indexer_, clock_);
  ASSERT_FALSE(made.err) << made.err.message();
  EXPECT_EQ(ValueOfOne(*made.cache), 10);

  // The four failures follow in turn: a load error, no pairs, an index error and a null index.
  // Each must leave 10 in place.
  loader_->Set(base::Fail(base::Error("broken")));
  Tick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  loader_->Set(IntPairs{});
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  loader_->Set(IntPairs{{1, 20}});
  indexer_->fail = true;
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  indexer_->fail = false;
  indexer_->no_index = true;
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);

  indexer_->no_index = false;
  // The loader still holds the pair with 20, which the two index failures kept from being
  // published.
  Tick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 20);
  // One load in New, four in the failed rebuilds and one in the last: each failing tick really ran
  // a build.
  EXPECT_EQ(loader_->Loads(), 6);
}

TEST_F(FastcacheTest, ATickWithoutAThreadBuildsNothingAndTheNextOneBuilds) {
  loader_->Set(IntPairs{{1, 10}});
  auto made = Cache<int, int>::New(ctx_, loader_, indexer_, clock_);
  loader_->Set(IntPairs{{1, 20}});
  // Makes the next background start fail, so StartRebuild gets an error and its task never runs.
  base::RefuseThreadStartsForTest(1);
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  // Still only the load made by New. StartRebuild must also have cleared rebuilding_ on the
  // refusal, or the wait in TestTick would not have ended and the next tick would be skipped.
  EXPECT_EQ(loader_->Loads(), 1);
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 20);
}

TEST_F(FastcacheTest, ADroppedCacheNoLongerRebuilds) {
  loader_->Set(IntPairs{{1, 10}});
  auto made = Cache<int, int>::New(ctx_, loader_, indexer_, clock_);
  // This is the last owner, so ~Cache runs here and cancels the subscription, whose callback holds
  // only a raw pointer to the cache.
  made.cache.reset();
  fake_->Advance(std::chrono::seconds(900));
  base::AwaitTimersIdle(*fake_);
  EXPECT_EQ(loader_->Loads(), 1);
}

// A rebuild that takes long (here: one held on a hook) leaves the clock's timer thread free:
// another timer of the same clock fires meanwhile, a tick while it runs starts no second build,
// and the finished index is published once the rebuild ends.
TEST_F(FastcacheTest, ALongRebuildHoldsUpNoTimerAndNoTickStartsASecondOne) {
  loader_->Set(IntPairs{{1, 10}});
  auto made = Cache<int, int>::New(ctx_, loader_, indexer_, clock_);
  ASSERT_FALSE(made.err) << made.err.message();
  // Shared with the hook and the timer, which may run after a failed test has returned.
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto fired = std::make_shared<std::promise<void>>();
  // The hook reports that the rebuild is inside Load and then blocks there, which keeps
  // rebuilding_ true until the test lets go.
  loader_->OnLoad([entered, gate = release->get_future().share()] {
    entered->set_value();
    gate.wait();
  });
  loader_->Set(IntPairs{{1, 20}});
  // A guard against a hang, not a measurement.
  constexpr auto kGuard = std::chrono::seconds(30);

  // Tick would wait for the held build and never return, so time is moved by hand.
  fake_->Advance(std::chrono::seconds(900));
  ASSERT_EQ(entered->get_future().wait_for(kGuard), std::future_status::ready);
  // A second run of the hook would set the same promise again and throw. The held load has its own
  // copy, so taking the hook off does not disturb it.
  loader_->OnLoad(nullptr);
  base::AfterFunc(fake_, std::chrono::seconds(1), [fired] { fired->set_value(); });
  fake_->Advance(std::chrono::seconds(1));
  const bool timer_fired = fired->get_future().wait_for(kGuard) == std::future_status::ready;
  // The held build has to be let go before the cache is destroyed, because ~Cache waits for it.
  if (!timer_fired) release->set_value();
  ASSERT_TRUE(timer_fired) << "the rebuild held the clock's timer thread";

  clock_->TestOnlyTick(fake_->Now());
  // One load from New and one from the held rebuild; the extra tick found rebuilding_ true and
  // returned.
  EXPECT_EQ(loader_->Loads(), 2) << "a tick started a second build beside the running one";
  // Readers are not blocked by the running build: they keep getting the old index until the new
  // one is stored.
  EXPECT_EQ(ValueOfOne(*made.cache), 10);
  release->set_value();
  made.cache->AwaitRebuild();
  EXPECT_EQ(ValueOfOne(*made.cache), 20);
  // A further rebuild shows that the long one cleared rebuilding_ when it ended, so later ticks
  // build again.
  loader_->Set(IntPairs{{1, 30}});
  TestTick(*made.cache);
  EXPECT_EQ(ValueOfOne(*made.cache), 30);
}

}  // namespace
}  // namespace host::fastcache
