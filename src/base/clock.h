// base::Clock: the time source for everything that expires, ticks or measures.
//
// A clock has two faces: the wall clock (Now, WaitUntil) for points in time that are shown or
// compared with other machines, and the monotonic clock (Monotonic, WaitUntilMonotonic) for
// intervals, ticks and waits, which setting the wall clock never moves. RealClock reads the
// system's clocks; FakeClock moves only when a test advances it (Set moves its wall clock
// alone, as a wall-clock jump does) and wakes every waiter when it does, so tests never sleep
// to let time pass. Both are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

using TimePoint = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // REQUIRES: `lock` holds the mutex that guards `done`'s state and that notifiers of `cv` take.
  // Waits on `cv` until `done()` is true or this clock reaches `deadline`; returns done().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline, const std::function<bool()>& done) const = 0;

  // The monotonic clock. The defaults serve a clock that only has a wall face.
  virtual MonoTime Monotonic() const { return MonoTime(Now().time_since_epoch()); }
  // As WaitUntil, until the monotonic clock reaches `deadline`.
  virtual bool WaitUntilMonotonic(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  MonoTime deadline, const std::function<bool()>& done) const {
    return WaitUntil(lock, cv, Now() + (deadline - Monotonic()), done);
  }
  // Waits at most `d` on the monotonic clock; the same contract.
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
               const std::function<bool()>& done) const {
    return WaitUntilMonotonic(lock, cv, Monotonic() + d, done);
  }

  // The clock's timer thread and deadline heap (base/timer/timer.h): made by `make` on the first
  // call and destroyed with the clock. Only the timer code calls it.
  struct TimerQueue {
    virtual ~TimerQueue() = default;
  };
  TimerQueue& Timers(std::unique_ptr<TimerQueue> (*make)(const Clock&)) const;

 private:
  mutable std::once_flag timers_once_;
  mutable std::unique_ptr<TimerQueue> timers_;
};

// The process's real clock (a process-wide instance, never destroyed).
const std::shared_ptr<const Clock>& RealClock();

// A clock that stands still until Advance or Set.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));
  TimePoint Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& done) const override;
  MonoTime Monotonic() const override;
  bool WaitUntilMonotonic(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, MonoTime deadline,
                          const std::function<bool()>& done) const override;
  // Moves both clocks forward by `d`.
  void Advance(Duration d);
  // Sets the wall clock alone, as a jump of the system's clock does; the monotonic clock stays.
  void Set(TimePoint t);
  // How many calls are blocked in a wait now, so a test can advance once a waiter sleeps. A
  // wait whose condition or deadline already holds returns without counting as a waiter.
  std::size_t Waiters() const;
  // Blocks (in real time) until at least `n` calls wait.
  void AwaitWaiters(std::size_t n) const;

 private:
  struct Waiter;
  void WakeAll() const;
  // Waits until `expired()` or `done()`, counted as a waiter.
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const std::function<bool()>& expired,
            const std::function<bool()>& done) const;

  mutable std::mutex mu_;  // guards now_ and mono_
  TimePoint now_;
  MonoTime mono_{std::chrono::hours(1)};
  mutable std::mutex waiters_mu_;  // guards waiters_; never held while taking a waiter's mutex
  mutable std::vector<Waiter*> waiters_;
};

}  // namespace base
