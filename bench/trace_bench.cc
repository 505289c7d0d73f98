// The cost of tracing on the path of every call that is not traced: starting and finishing an
// unsampled span, and an annotation on one.
//   build/bin/trace_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include "base/flag/flag.h"
#include "debug/trace/options.h"
#include "debug/trace/span.h"
#include "host/talvexskiro/talvexskiro.h"

namespace {

void UnsampledOptions() {
  debug::trace::DeclareOptions();
  host::talvexskiro::Init();
  (void)base::flag::Set("skiro_trace_period", "0");
  (void)base::flag::Set("skiro_skeletal_trace_period", "0");
}

void BM_UnsampledStartFinish(benchmark::State& state) {
  UnsampledOptions();
  for (auto _ : state) {
    debug::trace::Span span;
    span.Start(nullptr, debug::trace::kSpanServer, "Service.Method");
    span.Finish();
  }
}
BENCHMARK(BM_UnsampledStartFinish);

void BM_LogOnUnsampledSpan(benchmark::State& state) {
  UnsampledOptions();
  debug::trace::Span span;
  span.Start(nullptr, debug::trace::kSpanServer, "Service.Method");
  for (auto _ : state) span.Log(0, "event", "a text longer than a short string's inline room");
}
BENCHMARK(BM_LogOnUnsampledSpan);

}  // namespace

BENCHMARK_MAIN();
