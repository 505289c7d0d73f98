/*
 * Registers the tracing options with the flag registry and keeps a pointer to each one's live
 * value. The accessors load through these pointers on every call, so a flag changed later takes
 * effect at the next read. While a pointer is still null, its accessor returns the same default
 * that is given to the registry, so the two must be kept equal.
 */
#include "debug/trace/options.h"

#include <memory>
#include <mutex>

#include "base/flag/flag.h"
#include "base/format.h"
#include "debug/trace/restricted_period.h"

namespace debug::trace {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/trace.init";

struct Options {
  const base::flag::Cell<std::uint64_t>* trace_period = nullptr;
  const base::flag::Cell<bool>* bucketed_sampling = nullptr;
  const base::flag::Cell<std::string>* sampling_config = nullptr;
  const base::flag::Cell<bool>* disable_forced_tracing = nullptr;
  const base::flag::Cell<double>* speculative_probability = nullptr;
  // Points at the value object itself and not at a plain cell, because this option checks its text
  // in its own Set.
  const restrictedTracePeriod* skeletal_period = nullptr;
};

// Written once by DeclareOptions, on the start-up thread, before any reader runs.
Options options;

}  // namespace

void DeclareOptions() {
  static std::once_flag once;
  // Repeated calls must not register the same names a second time or redirect the pointers.
  std::call_once(once, [] {
    options.trace_period = base::flag::Uint64(kDeclarer, "skiro_trace_period", kDefaultTracePeriod,
                                              "inverse probability of an RPC being traced. zero means no tracing");
    options.bucketed_sampling = base::flag::Bool(
        kDeclarer, "skiro_enable_bucketed_sampling", false,
        "If true, spans of every name are also sampled at a default or configured rate per span name "
        "(see --skiro_sampling_config).");
    options.sampling_config = base::flag::String(
        kDeclarer, "skiro_sampling_config", "",
        "The skiro sampling config textproto of type perftools.tracing.SkiroSamplingConfig for specifying custom "
        "sampling rates.");
    options.disable_forced_tracing = base::flag::Bool(kDeclarer, "disable_forced_tracing", false,
                                                      "emergency flag to make Span.AlwaysSample() a no-op");
    options.speculative_probability =
        base::flag::Float64(kDeclarer, "skiro_experimental_speculative_tracing_probability", 0,
                            "Probability of an RPC being speculatively traced: kept provisionally, to be promoted "
                            "later. Zero means no speculative tracing.");
    // The raw pointer kept in options does not own the value; the shared pointer passed to Var has
    // to keep it alive after this lambda returns.
    auto skeletal = std::make_shared<restrictedTracePeriod>(kDefaultSkeletalPeriod);
    options.skeletal_period = skeletal.get();
    base::flag::Var(skeletal, kDeclarer, "skiro_skeletal_trace_period",
                    base::Sprintf("Inverse probability of a skeletal RPC being traced. This must be either a multiple "
                                  "of 1000, between %d and %d. Zero means no skeletal tracing.",
                                  kMinRestrictedPeriod, kMaxRestrictedPeriod));
  });
}

std::uint64_t TracePeriodOption() {
  // With the default of 131072, about one root span in 131072 is traced.
  return options.trace_period ? options.trace_period->Load() : kDefaultTracePeriod;
}

// The null test comes first, so a call before declaration gives false, the declared default, and
// never dereferences a null pointer.
bool BucketedSamplingOption() { return options.bucketed_sampling && options.bucketed_sampling->Load(); }

std::string SamplingConfigOption() { return options.sampling_config ? options.sampling_config->Load() : ""; }

bool DisableForcedTracingOption() { return options.disable_forced_tracing && options.disable_forced_tracing->Load(); }

double SpeculativeProbabilityOption() {
  return options.speculative_probability ? options.speculative_probability->Load() : 0;
}

// Gives the last period that Set accepted, so the result is 0 or a multiple of 1000, up to 500000.
std::int64_t SkeletalPeriodOption() {
  return options.skeletal_period ? options.skeletal_period->period() : kDefaultSkeletalPeriod;
}

}  // namespace debug::trace
