// Adaptive read-stall timeouts: one per bucket, raised after each late or cancelled read request and
// lowered a little after each timely one, so that it settles near a target percentile of the
// bucket's response times. A share 1 - p of late requests holds the value still.
//
// Thread-safe: a delay's value is guarded by its own reader/writer lock, the manager's map by
// another; the two are never held together.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"

namespace cloud::storage {

class dynamicDelay {
 public:
  // REQUIRES: the settings passed validateDynamicDelayParams.
  dynamicDelay(double targetPercentile, double increaseRate, base::Duration initialDelay, base::Duration minDelay,
               base::Duration maxDelay);

  // The value times increaseFactor, at most maxDelay.
  void increase();
  // increase() for a latency above the value; otherwise the value times decreaseFactor, at least
  // minDelay.
  void update(base::Duration latency);
  base::Duration getValue() const;

  // e^(ln 2 / increaseRate), at least 1.001: increaseRate increases in a row double the value.
  const double increaseFactor;
  // increaseFactor^(-(1 - p) / p), at most 0.9999.
  const double decreaseFactor;
  const base::Duration minDelay;
  const base::Duration maxDelay;

 private:
  void increaseLocked();

  mutable std::shared_mutex mu_;  // guards value_
  base::Duration value_;
};

// Refuses a target percentile outside [0, 1] (or not a number), an increase rate that is not above
// 0, and a minimum delay that is not below the maximum.
base::Error validateDynamicDelayParams(double targetPercentile, double increaseRate, base::Duration minDelay,
                                       base::Duration maxDelay);

// The validated delay, or the refusal of validateDynamicDelayParams.
base::Result<std::unique_ptr<dynamicDelay>> newDynamicDelay(double targetPercentile, double increaseRate,
                                                            base::Duration initialDelay, base::Duration minDelay,
                                                            base::Duration maxDelay);

// One delay per bucket name, each made from the manager's settings when the bucket is first used
// and kept for the manager's life.
class bucketDelayManager {
 public:
  // REQUIRES: the settings passed validateDynamicDelayParams (newBucketDelayManager checks them).
  bucketDelayManager(double targetPercentile, double increaseRate, base::Duration initialDelay,
                     base::Duration minDelay, base::Duration maxDelay);

  // The bucket's delay, made on first use; it lives as long as the manager.
  dynamicDelay& getDelay(std::string_view bucket);
  void increase(std::string_view bucket) { getDelay(bucket).increase(); }
  void update(std::string_view bucket, base::Duration latency) { getDelay(bucket).update(latency); }
  base::Duration getValue(std::string_view bucket) { return getDelay(bucket).getValue(); }

  const double targetPercentile;
  const double increaseRate;
  const base::Duration initialDelay;
  const base::Duration minDelay;
  const base::Duration maxDelay;

 private:
  std::shared_mutex mu_;  // guards delays_
  std::map<std::string, std::unique_ptr<dynamicDelay>, std::less<>> delays_;
};

base::Result<std::shared_ptr<bucketDelayManager>> newBucketDelayManager(double targetPercentile, double increaseRate,
                                                                        base::Duration initialDelay,
                                                                        base::Duration minDelay,
                                                                        base::Duration maxDelay);

// The increase rate that DYNAMIC_READ_REQ_INCREASE_RATE names as a floating-point number; 15 when
// it is unset, empty or not a number.
double getDynamicReadReqIncreaseRateFromEnv();
// The initial delay that DYNAMIC_READ_REQ_INITIAL_TIMEOUT names as a duration ("2s", "750ms");
// `defaultValue` when it is unset, empty or not a duration.
base::Duration getDynamicReadReqInitialTimeoutSecFromEnv(base::Duration defaultValue);

}  // namespace cloud::storage
