// slowclock::SlowClock: a coarse clock that moves once per period, and calls its subscribers
// at every move.
//
// Now is the time of the last tick (the creation time before the first), one atomic load, for
// code that needs the time often but only roughly. Subscribers run at each tick with the tick's
// time, one at a time under the clock's mutex, on the ticker's thread (the underlying clock's
// timer thread, see base/timer/ticker.h), so they must be short, and a subscriber must not
// subscribe, cancel or stop on its own clock. Any thread may call the methods otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/timer/ticker.h"

namespace host::slowclock {

class SlowClock;

// A subscriber's registration; Cancel removes it. Holds its clock.
class Subscription {
 public:
  Subscription() = default;  // no subscription: Cancel does nothing
  Subscription(std::shared_ptr<SlowClock> clock, std::uint64_t id) : clock_(std::move(clock)), id_(id) {}
  // Removes the function; once Cancel returns it is not running and never runs again.
  void Cancel() const;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<SlowClock> clock_;
  std::uint64_t id_ = 0;  // from one process-wide counter shared by all clocks, from 1
};

class SlowClock : public std::enable_shared_from_this<SlowClock> {
 public:
  // A clock whose Now is `clock`'s current time, ticking every `period` of `clock`.
  // REQUIRES: period > 0.
  static std::shared_ptr<SlowClock> New(base::Duration period,
                                        std::shared_ptr<const base::Clock> clock = base::RealClock());

  // The time of the last tick; nothing once the clock is stopped.
  std::optional<base::TimePoint> Now() const;
  // Registers `f` to be called with each tick's time.
  Subscription Subscribe(std::function<void(base::TimePoint)> f);
  // Clears Now and ends the ticking; later ticks, TestOnlyTick's too, do nothing.
  void Stop();
  // Performs one tick with time `t`, as the ticker would.
  void TestOnlyTick(base::TimePoint t);

 private:
  friend class Subscription;
  struct Private {};

 public:
  explicit SlowClock(Private) {}

 private:
  static constexpr std::int64_t kStopped = INT64_MIN;

  void Tick(base::TimePoint t);
  void Cancel(std::uint64_t id);

  std::atomic<std::int64_t> now_{kStopped};  // nanoseconds since 1970 of the last tick
  std::mutex mu_;                            // guards subs_ and each tick, and orders Stop after a tick
  std::map<std::uint64_t, std::function<void(base::TimePoint)>> subs_;
  base::Ticker ticker_;  // set once by New
};

}  // namespace host::slowclock
