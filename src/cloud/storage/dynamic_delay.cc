/*
 * Keeps one delay per bucket that tracks a chosen percentile of the observed latencies: update
 * multiplies it by one factor when a latency exceeds it and by another, below 1, when it does not.
 * The two factory functions validate the parameters and then construct; the constructors
 * themselves check nothing. bucketDelayManager builds a bucket's dynamicDelay on first use, and
 * each class guards its changing state with its own lock. Two more functions read settings from
 * the environment.
 */
#include "cloud/storage/dynamic_delay.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/env.h"
#include "base/flag/parse.h"
#include "base/format.h"

namespace cloud::storage {
namespace {

double IncreaseFactor(double increaseRate) {
  // This is 2^(1/increaseRate), so increaseRate raises in a row double the delay; a rate of 15
  // gives about 1.047. The floor takes over for rates above about 693, where the factor would come
  // too close to 1 to move the delay.
  const double f = std::exp(std::log(2.0) / increaseRate);
  return f < 1.001 ? 1.001 : f;
}

double DecreaseFactor(double increaseFactor, double targetPercentile) {
  const double p = targetPercentile;
  // Solves increase^(1-p) * decrease^p = 1, so raises and cuts cancel when a share p of the
  // latencies stays within the delay. With an increase factor of 1.047, p = 0.5 gives about 0.955
  // and p = 0.99 about 0.9995. For p = 1 the result is 1, and the cap lets the delay still fall.
  const double f = std::exp(-std::log(increaseFactor) * (1 - p) / p);
  // Also when the product is not a number (an infinite increase factor with p = 1).
  return f <= 0.9999 ? f : 0.9999;
}

// `ns` truncated to whole nanoseconds within [lo, hi]; a product that is not a number gives hi.
base::Duration Clamp(double ns, base::Duration lo, base::Duration hi) {
  // Has to come before the cast below, because converting a double that is out of range or not a
  // number to an integer is undefined.
  if (!(ns < static_cast<double>(hi.count()))) return hi;
  if (ns <= static_cast<double>(lo.count())) return lo;
  return base::Duration(static_cast<std::int64_t>(ns));
}

}  // namespace

// Members are initialised in the order of their declaration, so increaseFactor must be declared
// before decreaseFactor, which is computed from it. An initialDelay outside the bounds is moved to
// the nearer one.
dynamicDelay::dynamicDelay(double targetPercentile, double increaseRate, base::Duration initialDelay,
                           base::Duration minDelay_, base::Duration maxDelay_)
    : increaseFactor(IncreaseFactor(increaseRate)),
      decreaseFactor(DecreaseFactor(increaseFactor, targetPercentile)),
      minDelay(minDelay_),
      maxDelay(maxDelay_),
      value_(std::min(std::max(initialDelay, minDelay_), maxDelay_)) {}

// REQUIRES: mu_ is held exclusively. It does not lock for itself because update calls it with the
// lock already taken.
void dynamicDelay::increaseLocked() {
  value_ = Clamp(static_cast<double>(value_.count()) * increaseFactor, minDelay, maxDelay);
}

void dynamicDelay::increase() {
  std::unique_lock l(mu_);
  increaseLocked();
}

void dynamicDelay::update(base::Duration latency) {
  std::unique_lock l(mu_);
  // A latency equal to the delay counts as within it and lowers it. From 100ms, with an increase
  // rate of 15 and a percentile of 0.99, a latency of 120ms gives about 104.7ms and one of 80ms
  // about 99.95ms.
  if (latency > value_) {
    increaseLocked();
    return;
  }
  value_ = Clamp(static_cast<double>(value_.count()) * decreaseFactor, minDelay, maxDelay);
}

base::Duration dynamicDelay::getValue() const {
  std::shared_lock l(mu_);
  return value_;
}

base::Error validateDynamicDelayParams(double targetPercentile, double increaseRate, base::Duration minDelay,
                                       base::Duration maxDelay) {
  // The negated form also refuses NaN, for which both comparisons are false; the increaseRate test
  // works the same way.
  if (!(targetPercentile >= 0 && targetPercentile <= 1)) {
    return base::Errorf("invalid targetPercentile (%v): must be within [0, 1]", targetPercentile);
  }
  if (!(increaseRate > 0)) return base::Errorf("invalid increaseRate (%v): must be > 0", increaseRate);
  if (minDelay >= maxDelay) {
    return base::Errorf("invalid minDelay (%v) and maxDelay (%v) combination: minDelay must be smaller than maxDelay",
                        base::flag::FormatDuration(minDelay), base::flag::FormatDuration(maxDelay));
  }
  return {};
}

base::Result<std::unique_ptr<dynamicDelay>> newDynamicDelay(double targetPercentile, double increaseRate,
                                                            base::Duration initialDelay, base::Duration minDelay,
                                                            base::Duration maxDelay) {
  if (base::Error err = validateDynamicDelayParams(targetPercentile, increaseRate, minDelay, maxDelay)) {
    return base::Fail(err);
  }
  return std::make_unique<dynamicDelay>(targetPercentile, increaseRate, initialDelay, minDelay, maxDelay);
}

bucketDelayManager::bucketDelayManager(double targetPercentile_, double increaseRate_, base::Duration initialDelay_,
                                       base::Duration minDelay_, base::Duration maxDelay_)
    : targetPercentile(targetPercentile_),
      increaseRate(increaseRate_),
      initialDelay(initialDelay_),
      minDelay(minDelay_),
      maxDelay(maxDelay_) {}

dynamicDelay& bucketDelayManager::getDelay(std::string_view bucket) {
  {
    std::shared_lock l(mu_);
    auto it = delays_.find(bucket);
    if (it != delays_.end()) return *it->second;
  }
  std::unique_lock l(mu_);
  // Looked up again because another thread may have added the bucket between the two locks.
  auto it = delays_.find(bucket);
  if (it == delays_.end()) {
    auto delay = std::make_unique<dynamicDelay>(targetPercentile, increaseRate, initialDelay, minDelay, maxDelay);
    it = delays_.emplace(std::string(bucket), std::move(delay)).first;
  }
  // Callers use the reference after the lock is released. Later inserts do not move the delay,
  // since the map holds only a pointer to it.
  return *it->second;
}

base::Result<std::shared_ptr<bucketDelayManager>> newBucketDelayManager(double targetPercentile, double increaseRate,
                                                                        base::Duration initialDelay,
                                                                        base::Duration minDelay,
                                                                        base::Duration maxDelay) {
  if (base::Error err = validateDynamicDelayParams(targetPercentile, increaseRate, minDelay, maxDelay)) {
    return base::Fail(err);
  }
  return std::make_shared<bucketDelayManager>(targetPercentile, increaseRate, initialDelay, minDelay, maxDelay);
}

double getDynamicReadReqIncreaseRateFromEnv() {
  constexpr double kDefaultRate = 15;
  const std::string text = base::Getenv("DYNAMIC_READ_REQ_INCREASE_RATE");
  if (text.empty()) return kDefaultRate;
  auto rate = base::flag::ParseFloat(text);
  // Only text that does not parse, or NaN, falls back to the default. A rate of 0 is returned as
  // it is and left for validateDynamicDelayParams to refuse.
  if (!rate || std::isnan(*rate)) return kDefaultRate;
  return *rate;
}

base::Duration getDynamicReadReqInitialTimeoutSecFromEnv(base::Duration defaultValue) {
  const std::string text = base::Getenv("DYNAMIC_READ_REQ_INITIAL_TIMEOUT");
  if (text.empty()) return defaultValue;
  auto d = base::flag::ParseDuration(text);
  // The value is not compared with any bounds here; the constructor of dynamicDelay does that.
  return d ? *d : defaultValue;
}

}  // namespace cloud::storage
