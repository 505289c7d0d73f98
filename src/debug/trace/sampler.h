// The process-wide bucketed sampler (bucketedsampler/bucketed_sampler.h): made by a start-up
// hook when skiro_enable_bucketed_sampling is on, from the rates of skiro_sampling_config.
// Any thread may read it.
#pragma once

#include <memory>

#include "base/clock.h"

#include "debug/trace/bucketedsampler/bucketed_sampler.h"

namespace debug::trace {

// The sampler, or null while there is none.
std::shared_ptr<bucketedsampler::BucketedSampler> Sampler();

// The start-up hook: with bucketed sampling off, nothing; otherwise parses the configuration
// text (a text that does not parse ends the process with "Error parsing skiro_sampling_config
// <error>") and makes the sampler over `clock`.
void SetUpSampler(std::shared_ptr<const base::Clock> clock = base::RealClock());

// Replaces the sampler (null: none); for tests.
void SetSamplerForTest(std::shared_ptr<bucketedsampler::BucketedSampler> sampler);

}  // namespace debug::trace
