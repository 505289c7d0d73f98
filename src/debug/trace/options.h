// The options of package trace, declared on the process-wide registry at start-up. Before they
// are declared the accessors give the defaults. Any thread may read them.
#pragma once

#include <cstdint>
#include <string>

namespace debug::trace {

inline constexpr std::uint64_t kDefaultTracePeriod = 131072;
inline constexpr std::int64_t kDefaultSkeletalPeriod = 10000;

// Declares the options; later calls do nothing.
void DeclareOptions();

// skiro_trace_period: the inverse probability of a root span being traced; 0 traces none.
std::uint64_t TracePeriodOption();
// skiro_enable_bucketed_sampling: spans are also sampled per span name at a rate.
bool BucketedSamplingOption();
// skiro_sampling_config: the per-name rates in protocol-buffer text form.
std::string SamplingConfigOption();
// disable_forced_tracing: explicit requests to trace (AlwaysSample and its kin) do nothing.
bool DisableForcedTracingOption();
// skiro_experimental_speculative_tracing_probability: of a span being traced speculatively.
double SpeculativeProbabilityOption();
// skiro_skeletal_trace_period: the inverse probability of skeletal sampling; 0 for none.
std::int64_t SkeletalPeriodOption();

}  // namespace debug::trace
