// fastcache::Cache: a Queryable that rebuilds itself at every tick of a slow clock.
//
// A cache holds a wendrel Loader and Indexer. Each build loads the pairs and indexes them; a
// build that fails (a load error or no pairs, an index error or no index) keeps the current
// Queryable, and a successful one replaces it whole through an atomic pointer, so readers never
// lock and never see a half-built index. The first build runs in New on the calling thread; the
// rest, silently, start at the ticks of the clock given to New (by default ReloadClock, the
// process-wide clock of 900 s) and run on a background-pool thread, so that a long build holds up
// neither the clock's other subscribers nor the other timers of its underlying clock. A tick
// that finds the previous build still running, or no thread for a build, starts none.
//
// Query and Cached may be called from any thread; Close once, when no build is running.
// Destroying the cache waits for a build that is running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/executor/executor.h"
#include "base/result.h"
#include "host/slowclock/slowclock.h"
#include "host/wendrel/wendrel.h"

namespace host::fastcache {

inline constexpr base::Sentinel kErrNoLoader{"New(): Argument `loader` must be non-nil"};
inline constexpr base::Sentinel kErrNoIndexer{"New(): Argument `indexer` must be non-nil"};
inline constexpr base::Sentinel kErrInitialLoad{"failed to do initial cache load"};
inline constexpr base::Sentinel kErrNoQueryable{"no cached queryable"};

// The process-wide slow clock of the caches: made on first use, ticking every 900 s on the real
// clock, never stopped.
const std::shared_ptr<slowclock::SlowClock>& ReloadClock();

template <class K, class V>
class Cache {
 public:
  using QueryablePtr = std::shared_ptr<const wendrel::Queryable<K, V>>;
  struct Made {
    std::shared_ptr<Cache> cache;  // null when an argument is missing
    base::Error err;
  };

  // A cache over `loader` and `indexer`, built once now and rebuilt at every tick of `clock`.
  // A missing loader or indexer gives kErrNoLoader or kErrNoIndexer and no cache; a failed
  // first build gives the cache (with nothing cached) and kErrInitialLoad.
  static Made New(const base::ContextPtr& ctx, std::shared_ptr<wendrel::Loader<K, V>> loader,
                  std::shared_ptr<wendrel::Indexer<K, V>> indexer,
                  std::shared_ptr<slowclock::SlowClock> clock = ReloadClock());

  ~Cache() {
    reload_.Cancel();
    AwaitRebuild();
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The current Queryable's answer; kErrNoQueryable when nothing has been built.
  base::Result<std::vector<wendrel::Pair<K, V>>> Query(const base::ContextPtr& ctx, const K& key) const {
    QueryablePtr q = Cached();
    if (!q) return base::Fail(kErrNoQueryable);
    return q->Query(ctx, key);
  }
  // The current Queryable, or null before the first successful build.
  QueryablePtr Cached() const { return cache_.load(std::memory_order_acquire); }
  // The loader's Close.
  base::Error Close() { return loader_->Close(); }
  // Blocks until no build that a tick started is running: for tests, after a tick.
  void AwaitRebuild() const {
    std::unique_lock lock(rebuild_mu_);
    rebuild_done_.wait(lock, [this] { return !rebuilding_; });
  }

 private:
  struct Private {};

 public:
  Cache(Private, std::shared_ptr<wendrel::Loader<K, V>> loader, std::shared_ptr<wendrel::Indexer<K, V>> indexer)
      : loader_(std::move(loader)), indexer_(std::move(indexer)) {}

 private:
  // One build; false when it kept the current Queryable.
  bool Build(const base::ContextPtr& ctx);
  // A tick's build, on a background thread, unless the previous one is still running.
  void StartRebuild();
  // The tick's build is over (or never started).
  void EndRebuild();

  std::shared_ptr<wendrel::Loader<K, V>> loader_;
  std::shared_ptr<wendrel::Indexer<K, V>> indexer_;
  std::atomic<QueryablePtr> cache_;  // null before the first successful build
  slowclock::Subscription reload_;   // set once by New
  mutable std::mutex rebuild_mu_;
  mutable std::condition_variable rebuild_done_;  // told when rebuilding_ turns false
  bool rebuilding_ = false;                       // guarded by rebuild_mu_
};

template <class K, class V>
typename Cache<K, V>::Made Cache<K, V>::New(const base::ContextPtr& ctx, std::shared_ptr<wendrel::Loader<K, V>> loader,
                                            std::shared_ptr<wendrel::Indexer<K, V>> indexer,
                                            std::shared_ptr<slowclock::SlowClock> clock) {
  if (!loader) return {nullptr, kErrNoLoader};
  if (!indexer) return {nullptr, kErrNoIndexer};
  auto cache = std::make_shared<Cache>(Private{}, std::move(loader), std::move(indexer));
  const bool built = cache->Build(ctx);
  Cache* raw = cache.get();  // the subscription ends in ~Cache, before the cache goes
  cache->reload_ = clock->Subscribe([raw](base::TimePoint) { raw->StartRebuild(); });
  return {std::move(cache), built ? base::Error() : base::Error(kErrInitialLoad)};
}

template <class K, class V>
bool Cache<K, V>::Build(const base::ContextPtr& ctx) {
  auto pairs = loader_->Load(ctx);
  if (!pairs || pairs->empty()) return false;
  auto index = indexer_->Index(ctx, *pairs);
  if (!index || !*index) return false;
  cache_.store(std::move(*index), std::memory_order_release);
  return true;
}

template <class K, class V>
void Cache<K, V>::StartRebuild() {
  {
    std::lock_guard lock(rebuild_mu_);
    if (rebuilding_) return;
    rebuilding_ = true;
  }
  // The destructor waits for rebuilding_ to turn false, so the task may use the cache.
  const base::Error refused = base::RunInBackground([this] {
    (void)Build(base::Background());
    EndRebuild();
  });
  if (refused) EndRebuild();  // this tick builds nothing
}

template <class K, class V>
void Cache<K, V>::EndRebuild() {
  std::lock_guard lock(rebuild_mu_);
  rebuilding_ = false;
  rebuild_done_.notify_all();
}

}  // namespace host::fastcache
