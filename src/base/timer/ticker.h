// base::Ticker: runs a function every period of a clock, on the clock's timer thread.
//
// Ticks follow the clock's monotonic face: the n-th tick is due n periods after the start (or
// after the last Reset). A tick that comes late (the timer thread was busy, or a FakeClock
// jumped several periods at once) runs once, and the ticks it stood for are dropped, so a
// ticker never runs its function back to back to catch up. The function receives the clock's
// wall-clock time of the tick. With a FakeClock, ticks run when the test advances the clock;
// base::AwaitTimersIdle waits until they have.
//
// The function runs on the clock's one timer thread (base/timer/timer.h), so it must be short:
// work that takes long goes to a thread of its own. Thread-safe: any thread may stop or reset a
// ticker.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"

namespace base {

class Ticker {
 public:
  Ticker() = default;  // no ticker: Stop and Reset do nothing
  // Starts ticking: `on_tick` runs every `period` on `clock`. REQUIRES: period > 0.
  Ticker(std::shared_ptr<const Clock> clock, Duration period, std::function<void(TimePoint)> on_tick);
  // Stops the ticker (see Stop).
  ~Ticker();
  Ticker(Ticker&&) noexcept;
  Ticker& operator=(Ticker&&) noexcept;

  // No tick starts after Stop returns; a tick already under way may still run its function
  // (Stop does not wait for it, so that the function itself may stop its ticker).
  void Stop() const;
  // Restarts the ticker (stopped or not) with a new period: the next tick is `period` from now.
  // REQUIRES: period > 0.
  void Reset(Duration period) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace base
