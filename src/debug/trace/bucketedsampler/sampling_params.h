// SamplingParams: the per-span-name sampling rates (spans per second) of a bucketed sampler,
// built from the text-form configuration of option skiro_sampling_config. Read-only once made;
// any thread may read it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "debug/trace/bucketedsampler/sampling_config.pb.h"

namespace debug::trace::bucketedsampler {

inline constexpr float kDefaultSamplingRate = 1e-6f;

struct SamplingParams {
  std::map<std::string, float, std::less<>> samplingRates;
  float defaultSamplingRate = kDefaultSamplingRate;

  // The configured rate of `name` (already without a "Recv." or "Sent." prefix), else the
  // default rate.
  float RateOf(std::string_view name) const;
};

// The span name an entry configures: family + "." + name, name alone, or "" (the default rate)
// when both are empty. An entry with a family and no name is an error.
base::Result<std::string> SpanName(const perftools::tracing::SpanSamplingConfig& entry);

// `name` without a leading "Recv." or "Sent.": the two halves of an RPC share one bucket.
std::string_view WithoutDirection(std::string_view name);

// The rates of `config`: a later entry for a name replaces an earlier one, an entry without a
// name sets the default rate, and a bad entry is logged at ERROR and skipped.
SamplingParams NewSamplingParams(const perftools::tracing::SkiroSamplingConfig& config);

}  // namespace debug::trace::bucketedsampler
