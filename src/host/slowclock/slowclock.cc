/*
 * Keeps the time of the last tick in one atomic and runs the subscribers from a ticker's callback.
 * New seeds that time and installs the ticker; each firing then goes through Tick, which stores
 * the new time before it calls the subscribers, so one that reads Now sees its own tick.
 * Subscribing, cancelling, ticking and setting the stop mark take mu_, while Now reads just the
 * atomic.
 */
#include "host/slowclock/slowclock.h"

#include <utility>

namespace host::slowclock {
namespace {

std::int64_t Nanos(base::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::uint64_t NextSubscriptionId() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

void Subscription::Cancel() const {
  if (clock_) clock_->Cancel(id_);
}

std::shared_ptr<SlowClock> SlowClock::New(base::Duration period, std::shared_ptr<const base::Clock> clock) {
  auto slow = std::make_shared<SlowClock>(Private{});
  slow->now_.store(Nanos(clock->Now()), std::memory_order_release);
  std::weak_ptr<SlowClock> weak = slow;
  // Tick takes the same mutex, so an early tick waits until ticker_ is assigned.
  std::lock_guard<std::mutex> l(slow->mu_);
  // Captures a weak pointer, as a strong one would let the clock's own ticker keep it alive.
  slow->ticker_ = base::Ticker(std::move(clock), period, [weak](base::TimePoint t) {
    if (auto s = weak.lock()) s->Tick(t);
  });
  return slow;
}

std::optional<base::TimePoint> SlowClock::Now() const {
  const std::int64_t now = now_.load(std::memory_order_acquire);
  if (now == kStopped) return std::nullopt;
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds(now)));
}

Subscription SlowClock::Subscribe(std::function<void(base::TimePoint)> f) {
  const std::uint64_t id = NextSubscriptionId();
  std::lock_guard<std::mutex> l(mu_);
  subs_.emplace(id, std::move(f));
  return Subscription(shared_from_this(), id);
}

void SlowClock::Cancel(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  subs_.erase(id);
}

void SlowClock::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    now_.store(kStopped, std::memory_order_release);
  }
  ticker_.Stop();
}

void SlowClock::TestOnlyTick(base::TimePoint t) { Tick(t); }

void SlowClock::Tick(base::TimePoint t) {
  std::lock_guard<std::mutex> l(mu_);
  // A tick that waited for the mutex while Stop set the mark ends here and cannot overwrite it.
  if (now_.load(std::memory_order_acquire) == kStopped) {
    ticker_.Stop();
    return;
  }
  now_.store(Nanos(t), std::memory_order_release);
  for (const auto& [id, f] : subs_) f(t);
}

}  // namespace host::slowclock
