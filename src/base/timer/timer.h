// base::Timer: runs a function once a clock has advanced by a given duration.
//
// Every clock has one timer thread, started with its first timer, that keeps the pending
// timers in a deadline heap and runs their functions one at a time, in deadline order (timers
// due together in the order they were set). A long function delays every other timer of the
// clock, so a function that has real work to do hands it to a thread of its own. With a
// FakeClock the timers fire when the test advances the clock; AwaitTimersIdle lets the test
// wait until every due function has run. A pending timer keeps its clock alive.
// Thread-safe: any thread may set, stop or reset timers.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"

namespace base {

class Timer {
 public:
  struct Entry;
  Timer() = default;  // no timer: Stop and Reset return false and do nothing
  explicit Timer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

  // Cancels the pending run; true when the timer was pending. It does not wait for a run that
  // has begun: a function that may still run after Stop returned false keeps what it touches
  // alive itself (copies or shared pointers, not references to the stopper's locals).
  bool Stop() const;
  // Sets the timer to run its function once more, `d` from now (at once for d <= 0), whether it
  // had fired, was stopped or was pending; true when it was pending.
  bool Reset(Duration d) const;
  // As Reset, with `d` counted from `start`, an earlier reading of the clock's Monotonic.
  bool ResetFrom(MonoTime start, Duration d) const;

 private:
  std::shared_ptr<Entry> entry_;  // copies of a Timer share it
};

// Runs `f` on the clock's timer thread once `d` has passed on `clock` (as soon as possible for
// d <= 0). Dropping the returned handle does not stop the timer.
Timer AfterFunc(std::shared_ptr<const Clock> clock, Duration d, std::function<void()> f);
// As AfterFunc, with `d` counted from `start`, an earlier reading of the clock's Monotonic: for a
// deadline on the wall clock, read Monotonic before Now, so that the clock moving between the two
// readings makes the timer early, never late.
Timer AfterFuncFrom(std::shared_ptr<const Clock> clock, MonoTime start, Duration d, std::function<void()> f);

// Blocks until no timer of `clock` is due or running: for tests, after advancing a FakeClock.
void AwaitTimersIdle(const Clock& clock);

}  // namespace base
