#include "debug/trace/options.h"

#include <mutex>

#include "base/flag/flag.h"

namespace debug::trace {
namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/trace.init";

struct Options {
  const base::flag::Cell<std::uint64_t>* trace_period = nullptr;
  const base::flag::Cell<bool>* bucketed_sampling = nullptr;
  const base::flag::Cell<std::string>* sampling_config = nullptr;
};

// Written once by DeclareOptions, on the start-up thread, before any reader runs.
Options options;

}  // namespace

void DeclareOptions() {
  static std::once_flag once;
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
  });
}

std::uint64_t TracePeriodOption() {
  return options.trace_period ? options.trace_period->Load() : kDefaultTracePeriod;
}

bool BucketedSamplingOption() { return options.bucketed_sampling && options.bucketed_sampling->Load(); }

std::string SamplingConfigOption() { return options.sampling_config ? options.sampling_config->Load() : ""; }

}  // namespace debug::trace
