/*
 * Supplies the system-backed clock and one that moves only on request. A fake wait registers its
 * condition variable in waiters_, then rechecks its condition and the fake time on each wake-up;
 * Advance and Set change the time under mu_, release it, then notify all registered waiters. The
 * expiry check takes mu_ while the caller's lock is held, so code holding mu_ must not take a
 * waiter's mutex.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) const override {
    return cv.wait_until(lock, deadline, done);
  }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntilMonotonic(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, MonoTime deadline,
                          const std::function<bool()>& done) const override {
    return cv.wait_until(lock, deadline, done);
  }
};

}  // namespace

Clock::TimerQueue& Clock::Timers(std::unique_ptr<TimerQueue> (*make)(const Clock&)) const {
  // Concurrent first callers block here until one `make` finishes; later calls ignore their
  // argument.
  std::call_once(timers_once_, [&] { timers_ = make(*this); });
  return *timers_;
}

const std::shared_ptr<const Clock>& RealClock() {
  static const auto* const clock = new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
  return *clock;
}

struct FakeClock::Waiter {
  std::condition_variable* cv;
};

FakeClock::FakeClock(TimePoint start) : now_(start) {}

TimePoint FakeClock::Now() const {
  std::lock_guard<std::mutex> l(mu_);
  return now_;
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                          const std::function<bool()>& done) const {
  return Wait(lock, cv, [&] { return Now() >= deadline; }, done);
}

MonoTime FakeClock::Monotonic() const {
  std::lock_guard<std::mutex> l(mu_);
  return mono_;
}

bool FakeClock::WaitUntilMonotonic(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                   MonoTime deadline, const std::function<bool()>& done) const {
  return Wait(lock, cv, [&] { return Monotonic() >= deadline; }, done);
}

bool FakeClock::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     const std::function<bool()>& expired, const std::function<bool()>& done) const {
  // When the deadline has passed, done() still decides the result, so a condition met at the
  // deadline counts as success.
  if (done() || expired()) return done();
  Waiter self{&cv};
  {
    std::lock_guard<std::mutex> l(waiters_mu_);
    waiters_.push_back(&self);
  }
  // A notification may fall between the check and the wait (the notifier does not hold the
  // waiter's mutex), so the wait also wakes on a short real-time tick.
  while (!done() && !expired()) cv.wait_for(lock, std::chrono::milliseconds(1));
  {
    std::lock_guard<std::mutex> l(waiters_mu_);
    // `self` is on this stack frame, so its pointer must leave the list before returning.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  }
  return done();
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The cast truncates to the wall clock's tick: with microsecond ticks, 1500 ns moves now_ by 1
    // us but mono_ by the full 1500 ns.
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    mono_ += d;
  }
  WakeAll();
}

void FakeClock::Set(TimePoint t) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // `t` may be earlier than now_; wall-clock waiters then simply wait longer.
    now_ = t;
  }
  WakeAll();
}

std::size_t FakeClock::Waiters() const {
  std::lock_guard<std::mutex> l(waiters_mu_);
  return waiters_.size();
}

void FakeClock::AwaitWaiters(std::size_t n) const {
  while (Waiters() < n) std::this_thread::yield();
}

void FakeClock::WakeAll() const {
  std::lock_guard<std::mutex> l(waiters_mu_);
  // Holding waiters_mu_ keeps every entry valid here, since a waiter needs it to remove itself
  // before returning.
  for (Waiter* w : waiters_) w->cv->notify_all();
}

}  // namespace base
