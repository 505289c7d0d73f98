// The cost of formatting a typical log or error message, and of quoting a text with escapes.
#include <benchmark/benchmark.h>

#include <string>

#include "base/error.h"
#include "base/format.h"

namespace {

void BM_SprintfMessage(benchmark::State& state) {
  const base::Error cause("connection refused");
  const std::string host = "appliance-17.example.net";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        base::Sprintf("dialing %q port %d (attempt %d of %d): %v", host, 443, 2, 5, cause));
  }
}
BENCHMARK(BM_SprintfMessage);

void BM_Quote(benchmark::State& state) {
  const std::string text = "line one\nline two\t\"quoted\" \xff caf\xc3\xa9";
  for (auto _ : state) benchmark::DoNotOptimize(base::Quote(text));
}
BENCHMARK(BM_Quote);

}  // namespace
