// Adding to a minute/hour series: the common case (a burst within the current second, one Add
// to the pending value) and values a second apart (each one advances the rings).
#include <benchmark/benchmark.h>

#include <memory>

#include "base/clock.h"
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

}  // namespace
