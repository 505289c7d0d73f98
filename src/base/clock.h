// base::Clock: the time source for everything that expires, ticks or measures.
//
// RealClock reads the system clock; FakeClock moves only when a test advances it, and wakes
// every waiter when it does, so tests never sleep to let time pass. Both are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // REQUIRES: `lock` holds the mutex that guards `done`'s state and that notifiers of `cv` take.
  // Waits on `cv` until `done()` is true or this clock reaches `deadline`; returns done().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline, const std::function<bool()>& done) const = 0;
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
  void Advance(Duration d);
  void Set(TimePoint t);
  // How many calls are blocked in WaitUntil now, so a test can advance once a waiter sleeps.
  std::size_t Waiters() const;
  // Blocks (in real time) until at least `n` calls wait in WaitUntil.
  void AwaitWaiters(std::size_t n) const;

 private:
  struct Waiter;
  void WakeAll() const;

  mutable std::mutex mu_;  // guards now_
  TimePoint now_;
  mutable std::mutex waiters_mu_;  // guards waiters_; never held while taking a waiter's mutex
  mutable std::vector<Waiter*> waiters_;
};

}  // namespace base
