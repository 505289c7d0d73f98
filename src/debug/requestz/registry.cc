/*
 * Owns the process-wide state behind requestz and hands out references into it. The state is built
 * on the first call that needs it and never destroyed. Families and active sets are looked up
 * under a read lock and created under a write lock; since no entry is removed, the pointers stay
 * good after the lock is released. The clock, the start-up facts and the debug flag are read
 * through small accessors, and tests can replace the clock and the facts.
 */
#include "debug/requestz/registry.h"

#include <atomic>
#include <utility>

#include "base/env.h"
#include "base/replaceable_clock.h"
#include "base/flag/flag.h"
#include "base/kept_pool.h"
#include "debug/requestz/histogram.h"
#include "debug/requestz/trace_impl.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace debug::requestz {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/requestz.init";

// A clock that reads whatever the package clock is at the time, so the latency series of a
// family made before a test replaced the clock follow the replacement.
class PackageClock final : public base::Clock {
 public:
  // Looks the clock up again at each call instead of keeping a reference, which would go on
  // pointing at the replaced clock.
  base::TimePoint Now() const override { return requestz::Clock().Now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, base::TimePoint deadline,
                 const std::function<bool()>& done) const override {
    return requestz::Clock().WaitUntil(lock, cv, deadline, done);
  }
};

// The initialisers must not call TheState(), directly or through a Family, because its static
// would still be under construction. PackageClock is fine here, as it calls it only when the time
// is read.
struct State {
  base::ReplaceableClock clock;
  // Null until DeclareOptions has run, which reads as off.
  std::atomic<const base::flag::Cell<bool>*> debug_use_after_finish{nullptr};
  std::atomic<bool> cluster_task{host::ostrelletlib::InClusterTask()};
  std::atomic<bool> under_test{base::InTestRun()};
  std::shared_ptr<const base::Clock> series_clock = std::make_shared<PackageClock>();

  std::shared_mutex families_mu;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<Family>, std::less<>> families;

  std::shared_mutex active_mu;
  std::map<std::string, std::unique_ptr<TraceSet>, std::less<>> active;

  TraceSet span_index;

  base::KeptPool<TraceImpl> pool;
};

State& TheState() {
  static State* const state = new State;
  return *state;
}

// The lock covers only the search. The caller uses the pointer without it, which holds as long as
// no entry is ever erased.
template <class V>
V* Find(std::shared_mutex& mu, std::map<std::string, std::unique_ptr<V>, std::less<>>& m, std::string_view name) {
  std::shared_lock lock(mu);
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second.get();
}

// The entry of `name`, made (outside the lock) when missing; a racing maker's entry wins.
template <class V>
V& Ensure(std::shared_mutex& mu, std::map<std::string, std::unique_ptr<V>, std::less<>>& m, std::string_view name) {
  if (V* v = Find(mu, m, name)) return *v;
  auto made = std::make_unique<V>();
  std::unique_lock lock(mu);
  // When the name is already there, try_emplace leaves `made` alone. The lock, declared later, is
  // released first, so the unused object is destroyed outside it.
  auto [it, inserted] = m.try_emplace(std::string(name), std::move(made));
  return *it->second;
}

}  // namespace

// Bucket i of both arrays gets the same condition, so an index means the same latency range in the
// plain and the traced view.
Family::Family() : Latency(Histogram::New, TheState().series_clock) {
  for (int i = 0; i < kNumBuckets; ++i) {
    Buckets[static_cast<std::size_t>(i)].SetCond(Cond::ForBucket(i));
    TracedBuckets[static_cast<std::size_t>(i)].SetCond(Cond::ForBucket(i));
  }
}

const base::Clock& Clock() { return TheState().clock.Get(); }

std::shared_ptr<const base::Clock> SetClockForTesting(std::shared_ptr<const base::Clock> clock) {
  return TheState().clock.Replace(std::move(clock));
}

bool DebugUseAfterFinish() {
  // The acquire pairs with the release in DeclareOptions, so a thread that sees the pointer also
  // sees the finished cell.
  const base::flag::Cell<bool>* cell = TheState().debug_use_after_finish.load(std::memory_order_acquire);
  return cell != nullptr && cell->Load();
}

bool InClusterTask() { return TheState().cluster_task.load(std::memory_order_relaxed); }
bool UnderTest() { return TheState().under_test.load(std::memory_order_relaxed); }

// The old values are captured by copy, and nothing is restored unless the caller runs the returned
// function.
std::function<void()> SetEnvFactsForTesting(bool cluster_task, bool under_test) {
  State& s = TheState();
  const bool old_cluster = s.cluster_task.exchange(cluster_task);
  const bool old_test = s.under_test.exchange(under_test);
  return [old_cluster, old_test] {
    TheState().cluster_task.store(old_cluster);
    TheState().under_test.store(old_test);
  };
}

Family* FindFamily(std::string_view name) {
  State& s = TheState();
  return Find(s.families_mu, s.families, name);
}

Family& EnsureFamily(std::string_view name) {
  State& s = TheState();
  return Ensure(s.families_mu, s.families, name);
}

// The callback must not create a family: EnsureFamily would wait for the write lock while this
// thread holds the read lock.
void ForEachFamily(const std::function<void(const std::string& name, Family& f)>& f) {
  State& s = TheState();
  std::shared_lock lock(s.families_mu);
  for (auto& [name, family] : s.families) f(name, *family);
}

TraceSet* FindActiveSet(std::string_view name) {
  State& s = TheState();
  return Find(s.active_mu, s.active, name);
}

TraceSet& EnsureActiveSet(std::string_view name) {
  State& s = TheState();
  return Ensure(s.active_mu, s.active, name);
}

// As with the families, the callback must not call EnsureActiveSet for a new name.
void ForEachActiveSet(const std::function<void(const std::string& name, TraceSet& s)>& f) {
  State& s = TheState();
  std::shared_lock lock(s.active_mu);
  for (auto& [name, set] : s.active) f(name, *set);
}

TraceSet& SpanIndex() { return TheState().span_index; }

TraceImpl* TakeFromPool() { return TheState().pool.Take(); }

void ReturnToPool(TraceImpl* t) { TheState().pool.Put(t); }

void DeclareOptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    TheState().debug_use_after_finish.store(
        base::flag::Bool(kDeclarer, "requestz_debug_use_after_finish", false,
                         "FOR DEBUGGING ONLY. This will slow down the server."),
        std::memory_order_release);
  });
}

}  // namespace debug::requestz
