/*
 * Turns the sampling configuration into a lookup table of span-name rates. NewSamplingParams runs
 * each entry through SpanName to join its parts and WithoutDirection to fold both RPC halves into
 * one bucket, then stores the rate. RateOf reads that table.
 */
#include "debug/trace/bucketedsampler/sampling_params.h"

#include "base/error.h"
#include "base/format.h"
#include "base/log/log.h"

namespace debug::trace::bucketedsampler {

float SamplingParams::RateOf(std::string_view name) const {
  const auto it = samplingRates.find(name);
  return it == samplingRates.end() ? defaultSamplingRate : it->second;
}

// With family "Foo" and name "Bar" the result is "Foo.Bar".
base::Result<std::string> SpanName(const perftools::tracing::SpanSamplingConfig& entry) {
  if (entry.name().empty()) {
    if (entry.family().empty()) return std::string();
    return base::Fail(base::Errorf("Skiro SpanSamplingConfig with only family: %v", entry.ShortDebugString()));
  }
  if (entry.family().empty()) return entry.name();
  return entry.family() + "." + entry.name();
}

// Both prefixes are five characters long, and only one is removed: "Recv.Foo.Bar" gives "Foo.Bar".
std::string_view WithoutDirection(std::string_view name) {
  if (name.starts_with("Recv.") || name.starts_with("Sent.")) name.remove_prefix(5);
  return name;
}

SamplingParams NewSamplingParams(const perftools::tracing::SkiroSamplingConfig& config) {
  SamplingParams params;
  for (const perftools::tracing::SpanSamplingConfig& entry : config.span_config()) {
    base::Result<std::string> name = SpanName(entry);
    if (!name) {
      base::log::Error(name.error());
      continue;
    }
    // `bucket` points into `name`, so the map key below must be a copy of its own.
    const std::string_view bucket = WithoutDirection(*name);
    if (bucket.empty()) {
      params.defaultSamplingRate = entry.sampling_rate();
    } else {
      params.samplingRates.insert_or_assign(std::string(bucket), entry.sampling_rate());
    }
  }
  return params;
}

}  // namespace debug::trace::bucketedsampler
