/*
 * Strips the direction prefix and looks up the rate, then holds one lock while it finds or makes
 * the name's limiter, so two threads bringing the same new name cannot both get the free first
 * permit.
 */
#include "debug/trace/bucketedsampler/bucketed_sampler.h"

namespace debug::trace::bucketedsampler {
namespace {

constexpr double kGamma = 0.5;

}  // namespace

BucketedSampler::BucketedSampler(SamplingParams params, std::shared_ptr<const base::Clock> ts)
    : samplingParams_(std::move(params)), ts_(std::move(ts)) {}

bool BucketedSampler::RecordEvent(std::string_view name, bool alreadySampled) {
  name = WithoutDirection(name);
  const float rate = samplingParams_.RateOf(name);
  // Written as a negation so that a NaN rate is refused too.
  if (!(rate > 0)) return false;
  std::lock_guard lock(mu_);
  if (const auto it = limiters_.find(name); it != limiters_.end()) {
    return alreadySampled ? it->second->Permit() : it->second->PermitIfWithinLimit();
  }
  if (limiters_.size() >= kMaxLimiters) return false;
  limiters_.emplace(std::string(name), std::make_unique<SmoothedRateLimiter>(NewSmoothedRate(ts_, kGamma), rate));
  return true;
}

std::size_t BucketedSampler::LimiterCount() const {
  std::lock_guard lock(mu_);
  return limiters_.size();
}

}  // namespace debug::trace::bucketedsampler
