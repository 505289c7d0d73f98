// Backend subsetting of 10 000 backends: the deterministic and the ring ("ambrevel") algorithm,
// each with nothing down and with 1% of the backends down, for a subset of 50.
//   build/bin/subset_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/deterministic.h"

namespace {

namespace subset = rpc::observability::subsetting::subset;
namespace ambrevel = rpc::observability::subsetting::ambrevel;

constexpr std::int64_t kBackends = 10000;
constexpr std::int64_t kSubsetSize = 50;

void Run(benchmark::State& state, const subset::Subsetter& subsetter) {
  subset::Params params{kBackends, kSubsetSize, 0, {}};
  for (std::int64_t b = 0; b < state.range(0); ++b) params.Down.push_back((b * 7919) % kBackends);
  std::int64_t index = 0;
  for (auto _ : state) {
    params.FrontendIndex = index++ % 1000;
    benchmark::DoNotOptimize(subsetter.Subset(params));
  }
}

void BM_Deterministic(benchmark::State& state) {
  subset::BalancedSubsetter subsetter;
  subsetter.FrontendID = 123456789;
  Run(state, subsetter);
}

void BM_Ambrevel(benchmark::State& state) {
  ambrevel::BalancedSubsetter subsetter;
  subsetter.FrontendID = 123456789;
  Run(state, subsetter);
}

BENCHMARK(BM_Deterministic)->ArgName("down")->Arg(0)->Arg(100);
BENCHMARK(BM_Ambrevel)->ArgName("down")->Arg(0)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
