// SmoothedRate: an exponentially smoothed event rate (events per second), and
// SmoothedRateLimiter, a limit on it.
//
// Each counted event decays the weight of the history by `gamma` (0.5 halves it), so the rate
// follows the recent spacing of events. Time is the wall clock of the given base::Clock; a clock
// that steps backwards counts as no time elapsed. Any thread may use a rate: each has its own
// mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/clock.h"

namespace debug::trace::bucketedsampler {

class SmoothedRate {
 public:
  // Mass 0 over the smallest positive number of seconds (so the first rate is defined), the
  // last event now.
  // REQUIRES: `ts` is not null.
  SmoothedRate(std::shared_ptr<const base::Clock> ts, double gamma);

  // The rate that an event of `mass` now would give; the event is counted (the rate's state
  // moves to now) only when that rate is at most `limit`.
  double RecordEventIfWithinLimit(double mass, double limit);

 private:
  const double gamma_;
  const std::shared_ptr<const base::Clock> ts_;
  std::mutex mu_;
  double smoothedMass_ = 0;        // guarded by mu_
  double smoothedSeconds_;         // guarded by mu_
  std::int64_t lastEventNanos_;    // Unix nanoseconds of the last counted event; guarded by mu_
};

std::unique_ptr<SmoothedRate> NewSmoothedRate(std::shared_ptr<const base::Clock> ts, double gamma);

class SmoothedRateLimiter {
 public:
  // REQUIRES: `sr` is not null.
  SmoothedRateLimiter(std::unique_ptr<SmoothedRate> sr, double limit) : sr_(std::move(sr)), limit_(limit) {}

  // Counts one event whatever the rate; true when the rate stays within the limit.
  bool Permit();
  // Counts one event only when the rate stays within the limit, and says whether it did.
  bool PermitIfWithinLimit();

 private:
  std::unique_ptr<SmoothedRate> sr_;
  double limit_;
};

}  // namespace debug::trace::bucketedsampler
