// The region of an address from the range index over the built-in ranges, as the internal-address
// predicate asks it: one atomic load and a binary search. Each benchmark counts the allocations
// per query (every one of the process's), which must be zero.
//
//   build/bin/halvaneip_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/testutil/alloc_counter.h"
#include "host/locality/halvaneip/halvaneip.h"
#include "host/slowclock/slowclock.h"

namespace {

namespace halvaneip = host::locality::halvaneip;

// Addresses spread over the built-in ranges and outside them, of the given length.
std::vector<base::Bytes> Addresses(std::size_t size) {
  std::mt19937 rng(5);
  const std::vector<base::Bytes> seeds = size == 4 ? std::vector<base::Bytes>{{10, 0, 0, 0}, {172, 20, 0, 0}, {192, 168, 0, 0}, {198, 18, 0, 0}, {8, 8, 8, 8}}
                                                   : std::vector<base::Bytes>{{0x20, 0x01, 0x0d, 0xb8, 0x10}, {0x20, 0x01, 0x0d, 0xb8, 0xc0}, {0x20, 0x02, 0x0a}, {0xfe, 0x80}};
  std::vector<base::Bytes> out;
  for (int i = 0; i < 1024; ++i) {
    base::Bytes ip(size);
    for (auto& b : ip) b = static_cast<std::uint8_t>(rng());
    const base::Bytes& seed = seeds[static_cast<std::size_t>(i) % seeds.size()];
    std::copy(seed.begin(), seed.end() - 1, ip.begin());
    out.push_back(std::move(ip));
  }
  return out;
}

void QueryIP(benchmark::State& state, std::size_t size) {
  // A clock that never ticks during the run, so no rebuild runs beside the queries.
  auto clock = host::slowclock::SlowClock::New(std::chrono::hours(24));
  const halvaneip::Queryable q = halvaneip::NewQueryable(base::Background(), "/nonexistent/halvaneip.pb", clock);
  const std::vector<base::Bytes> addresses = Addresses(size);
  const base::ContextPtr ctx = base::Background();
  if (q.QueryIP(ctx, addresses[0]) == halvaneip::REGION_INVALID) std::abort();
  std::size_t i = 0;
  const std::uint64_t before = base::testutil::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.QueryIP(ctx, addresses[i++ & 1023]));
  }
  state.counters["allocs_per_query"] = benchmark::Counter(
      static_cast<double>(base::testutil::Allocations() - before) / static_cast<double>(state.iterations()));
}

void BM_QueryIPv4(benchmark::State& state) { QueryIP(state, 4); }
void BM_QueryIPv6(benchmark::State& state) { QueryIP(state, 16); }
BENCHMARK(BM_QueryIPv4);
BENCHMARK(BM_QueryIPv6);

}  // namespace
