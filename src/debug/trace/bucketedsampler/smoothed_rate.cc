/*
 * Keeps a decaying mass and a decaying time span whose quotient is the event rate, and builds two
 * limiters on it that differ in whether an event over the limit is counted.
 */
#include "debug/trace/bucketedsampler/smoothed_rate.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace debug::trace::bucketedsampler {
namespace {

std::int64_t UnixNanos(const base::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace

SmoothedRate::SmoothedRate(std::shared_ptr<const base::Clock> ts, double gamma)
    : gamma_(gamma),
      ts_(std::move(ts)),
      smoothedSeconds_(std::numeric_limits<double>::denorm_min()),
      lastEventNanos_(UnixNanos(*ts_)) {}

// With gamma 0.5, an event of mass 1 after 2 s gives 1 / 2 = 0.5; another 1 s later gives 1.5 / 2
// = 0.75. A refused event leaves the state alone, so the elapsed time keeps growing and a later
// try sees a lower rate.
double SmoothedRate::RecordEventIfWithinLimit(double mass, double limit) {
  std::lock_guard lock(mu_);
  const std::int64_t now = UnixNanos(*ts_);
  const std::int64_t elapsed = std::max<std::int64_t>(0, now - lastEventNanos_);
  const double m = mass + smoothedMass_ * gamma_;
  const double s = smoothedSeconds_ * gamma_ + static_cast<double>(elapsed) / 1e9;
  const double rate = m / s;
  if (limit >= rate) {
    lastEventNanos_ = now;
    smoothedMass_ = m;
    smoothedSeconds_ = s;
  }
  return rate;
}

std::unique_ptr<SmoothedRate> NewSmoothedRate(std::shared_ptr<const base::Clock> ts, double gamma) {
  return std::make_unique<SmoothedRate>(std::move(ts), gamma);
}

bool SmoothedRateLimiter::Permit() {
  // An infinite limit makes the call count the event even when the rate itself is infinite.
  return sr_->RecordEventIfWithinLimit(1, std::numeric_limits<double>::infinity()) <= limit_;
}

bool SmoothedRateLimiter::PermitIfWithinLimit() { return sr_->RecordEventIfWithinLimit(1, limit_) <= limit_; }

}  // namespace debug::trace::bucketedsampler
