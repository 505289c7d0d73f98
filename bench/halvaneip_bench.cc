// The region of an address from the range index over the built-in ranges, as the internal-address
// predicate asks it: one atomic load and a binary search. Each query benchmark counts the
// allocations per query (every one of the process's), which must be zero. BM_IndexBuild times a
// rebuild of the index over that many random IPv4 and IPv6 ranges (the slow containment search
// for every boundary), the work a reload does every 15 minutes.
//
//   build/bin/halvaneip_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/testutil/alloc_counter.h"
#include "host/locality/halvaneip/halvaneip.h"
#include "host/locality/halvaneip/index.h"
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
  // Counted over queries of their own, outside the timed loop, so that what the benchmark
  // library allocates between its batches does not count.
  constexpr int kCounted = 100000;
  const std::uint64_t before = base::testutil::Allocations();
  for (int k = 0; k < kCounted; ++k) benchmark::DoNotOptimize(q.QueryIP(ctx, addresses[k & 1023]));
  state.counters["allocs_per_query"] =
      static_cast<double>(base::testutil::Allocations() - before) / static_cast<double>(kCounted);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.QueryIP(ctx, addresses[i++ & 1023]));
  }
}

void BM_QueryIPv4(benchmark::State& state) { QueryIP(state, 4); }
void BM_QueryIPv6(benchmark::State& state) { QueryIP(state, 16); }
BENCHMARK(BM_QueryIPv4);
BENCHMARK(BM_QueryIPv6);

void BM_IndexBuild(benchmark::State& state) {
  std::mt19937 rng(9);
  halvaneip::RangePairs pairs;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const bool v4 = i % 2 == 0;
    host::iptools::IPNet net{base::Bytes(v4 ? 4 : 16), base::Bytes(v4 ? 4 : 16, 0)};
    for (auto& b : net.ip) b = static_cast<std::uint8_t>(rng());
    const std::size_t length = (v4 ? 8 : 16) + rng() % (v4 ? 25 : 113);
    for (std::size_t bit = 0; bit < length; ++bit) net.mask[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    for (std::size_t b = 0; b < net.ip.size(); ++b) net.ip[b] &= net.mask[b];
    pairs.push_back({std::move(net), static_cast<halvaneip::Region>(1 + rng() % 7)});
  }
  for (auto _ : state) {
    halvaneip::Index index(pairs);
    benchmark::DoNotOptimize(index.table().data());
  }
}
BENCHMARK(BM_IndexBuild)->Arg(51)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
