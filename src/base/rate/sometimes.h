// base::rate::Sometimes: runs an action on only some of the calls (the first few, every Nth,
// or once per interval), so that a report on a busy path is not repeated on every call.
//
// The zero value is ready to use; set First, Every, Interval (and TimeSource, in tests) before the
// first call. Safe to use as a package-level variable: Do may be called from any thread, and
// callers are serialised on the value's own lock, which is held while the action runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace base::rate {

struct Sometimes {
  // The action runs on each of the first First calls; 0 means no such rule.
  std::int64_t First = 0;
  // The action runs on every call whose number (from 0) is a multiple of |Every|; 0 means none.
  std::int64_t Every = 0;
  // The action runs when at least this long has passed since its last run ended (on the
  // monotonic clock, so setting the wall clock changes nothing); 0 means none.
  Duration Interval{0};
  // The time source; null means base::RealClock().
  std::shared_ptr<const base::Clock> TimeSource;

  // Runs `action` when call number `count` is 0 or passes any rule above.
  // REQUIRES: `action` does not call Do on this same value.
  void Do(const std::function<void()>& action);

 private:
  std::mutex mu_;
  std::uint64_t count_ = 0;        // calls so far; guarded by mu_
  std::optional<MonoTime> last_;  // when the last run ended (monotonic); guarded by mu_
};

}  // namespace base::rate
