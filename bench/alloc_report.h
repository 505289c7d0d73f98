// The allocation counters of a benchmark case: the allocations made between a snapshot and the
// end of the case, per iteration, as `allocs_per_<unit>` (operator new and OpenSSL, from
// base/testutil/alloc_counter.h) and `heap_blocks_per_<unit>` (every malloc, heap_counter.h).
// Both count the whole process, so a case that runs a server in-process counts its side too.
//
// For benchmark executables linked with base_testutil_alloc_counter and heap_counter.cc.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/testutil/alloc_counter.h"
#include "heap_counter.h"

namespace bench {

class AllocationSnapshot {
 public:
  // Sets the counters of `state` from the counts since construction.
  void Report(benchmark::State& state, const std::string& unit) const {
    if (state.iterations() == 0) return;
    const auto per = [&](std::uint64_t n) {
      return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
    };
    state.counters["allocs_per_" + unit] = per(base::testutil::Allocations() - allocs_);
    if (HeapCounting()) state.counters["heap_blocks_per_" + unit] = per(HeapBlocks() - blocks_);
  }

 private:
  std::uint64_t allocs_ = base::testutil::Allocations();
  std::uint64_t blocks_ = HeapBlocks();
};

// The body of main for such executables: routes OpenSSL's allocations through the counter, runs
// `init` (may be empty), then the benchmarks, saying in the context what a counter leaves out.
inline int RunCountingAllocations(int argc, char** argv, void (*init)() = nullptr) {
  const bool openssl = base::testutil::CountOpenSslAllocations();
  if (init != nullptr) init();
  benchmark::Initialize(&argc, argv);
  if (!openssl) benchmark::AddCustomContext("allocs_per_*", "operator new only (OpenSSL allocated first)");
  if (!HeapCounting()) benchmark::AddCustomContext("heap_blocks_per_*", "not counted under a sanitizer");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
