// BucketedSampler: rate-limited sampling per span name ("bucket"). Each name gets a limiter
// that lets through about its configured number of spans per second, so that rare span names
// show up in traces too.
//
//   BucketedSampler sampler(NewSamplingParams(config), base::RealClock());
//   if (sampler.RecordEvent(name, /*alreadySampled=*/false)) { ... trace the span ... }
//
// Limiters are made on demand, at most kMaxLimiters of them, and never removed. Any thread may
// call RecordEvent.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "debug/trace/bucketedsampler/sampling_params.h"
#include "debug/trace/bucketedsampler/smoothed_rate.h"

namespace debug::trace::bucketedsampler {

// Names seen once this many limiters exist are never permitted.
inline constexpr std::size_t kMaxLimiters = 175;

class BucketedSampler {
 public:
  // REQUIRES: `ts` is not null.
  BucketedSampler(SamplingParams params, std::shared_ptr<const base::Clock> ts);

  // Whether a span of `name` may be sampled. "Recv." and "Sent." prefixes share the bucket of
  // the name without them. A name whose rate is at or below 0 never is. The first span of a
  // name is permitted and not counted. A span that is `alreadySampled` is counted even when it
  // is over the limit.
  bool RecordEvent(std::string_view name, bool alreadySampled);

  // How many limiters exist.
  std::size_t LimiterCount() const;

 private:
  const SamplingParams samplingParams_;
  const std::shared_ptr<const base::Clock> ts_;
  // Taken before a limiter's own mutex, never after.
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<SmoothedRateLimiter>, std::less<>> limiters_;  // guarded by mu_
};

}  // namespace debug::trace::bucketedsampler
