/*
 * Decides under the lock whether a call runs its action, from the call's number and the time since
 * the last run.
 */
#include "base/rate/sometimes.h"

namespace base::rate {

void Sometimes::Do(const std::function<void()>& action) {
  std::lock_guard<std::mutex> lock(mu_);
  const base::Clock& clock = TimeSource ? *TimeSource : *RealClock();
  const std::uint64_t n = count_++;
  // |Every| in unsigned arithmetic, so the most negative value does not overflow.
  const std::uint64_t every =
      Every < 0 ? 0 - static_cast<std::uint64_t>(Every) : static_cast<std::uint64_t>(Every);
  // The zero test on `every` also guards the modulo. With First 2 and Every 5, calls 0, 1, 5 and
  // 10 run.
  const bool run = n == 0 || (First > 0 && n < static_cast<std::uint64_t>(First)) ||
                   (every != 0 && n % every == 0) ||
                   (Interval != Duration::zero() && last_ && clock.Monotonic() - *last_ >= Interval);
  if (!run) return;
  action();
  // Read after the action, so its own duration does not count towards Interval.
  last_ = clock.Monotonic();
}

}  // namespace base::rate
