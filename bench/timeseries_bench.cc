// Adding to a minute/hour series: the common case (a burst within the current second, one Add
// to the pending value) and values a second apart (each one advances the rings); and one latency
// measurement added to a request histogram, in the compact form and spread over buckets.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/clock.h"
#include "debug/requestz/histogram.h"
#include "debug/timeseries/timeseries.h"

namespace {

using debug::timeseries::Observable;

class BenchCount final : public Observable {
 public:
  void Add(const Observable& other) override { n_ += static_cast<const BenchCount&>(other).n_; }
  void Clear() override { n_ = 0; }
  void CopyFrom(const Observable& other) override { n_ = static_cast<const BenchCount&>(other).n_; }
  void Multiply(double ratio) override { n_ = static_cast<long>(static_cast<double>(n_) * ratio); }
  long n_ = 1;
};

void BM_MinuteHourSeriesAddSameSecond(benchmark::State& state) {
  auto clock = std::make_shared<base::FakeClock>();
  debug::timeseries::MinuteHourSeries series([] { return std::make_unique<BenchCount>(); }, clock);
  BenchCount one;
  for (auto _ : state) series.Add(one);
  benchmark::DoNotOptimize(series.Total());
}
BENCHMARK(BM_MinuteHourSeriesAddSameSecond);

void BM_MinuteHourSeriesAddEverySecond(benchmark::State& state) {
  auto clock = std::make_shared<base::FakeClock>();
  debug::timeseries::MinuteHourSeries series([] { return std::make_unique<BenchCount>(); }, clock);
  BenchCount one;
  base::TimePoint t = clock->Now();
  for (auto _ : state) {
    t += std::chrono::seconds(1);
    series.AddWithTime(one, t);
  }
  benchmark::DoNotOptimize(series.Total());
}
BENCHMARK(BM_MinuteHourSeriesAddEverySecond);

void BM_HistogramAddMeasurement(benchmark::State& state) {
  debug::requestz::Histogram h;
  std::int64_t v = state.range(0);
  std::int64_t spread = 0;
  for (auto _ : state) {
    h.AddMeasurement(v + spread);
    spread = (spread * 7 + 13) & 0xffff & -state.range(1);
  }
  benchmark::DoNotOptimize(h.sum());
}
// (first value, 0 = every value in one bucket, 1 = values spread over 17 buckets)
BENCHMARK(BM_HistogramAddMeasurement)->Args({300, 0})->Args({300, 1});

}  // namespace
