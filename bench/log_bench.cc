// The logger's hot paths: a verbosity check that is off, one formatted INFO line, and the
// exit flush (flush handlers under their 10-second limit) with no-op handlers.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/log/log.h"
#include "base/log/sink.h"
#include "base/registry/registry.h"

namespace {

// Takes every line and drops it, so the benchmark measures making and formatting the line.
class DiscardSink final : public base::log::TextSink {
 public:
  bool Enabled(const base::log::Meta&) override { return true; }
  base::log::Written Emit(const base::log::Meta&, std::string_view line) override {
    benchmark::DoNotOptimize(line.data());
    return {line.size(), base::Error()};
  }
};

void BM_VDisabled(benchmark::State& state) {
  base::log::SetGlobalVerbosity(0);
  int n = 0;
  for (auto _ : state) {
    base::log::V(2).Infof("never %d", n);
    ++n;
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_VDisabled);

void BM_VDisabledWithPatterns(benchmark::State& state) {
  (void)base::log::SetVModule("other=3");
  for (auto _ : state) {
    benchmark::DoNotOptimize(static_cast<bool>(base::log::V(2)));
  }
  (void)base::log::SetVModule("");
}
BENCHMARK(BM_VDisabledWithPatterns);

void BM_InfoLine(benchmark::State& state) {
  auto old = base::log::ReplaceSinksForTest({std::make_shared<DiscardSink>()}, {});
  int n = 0;
  for (auto _ : state) {
    base::log::Infof("request %d from %s took %v", n++, "127.0.0.1:8081", 12.5);
  }
  base::log::ReplaceSinksForTest(old.first, old.second);
}
BENCHMARK(BM_InfoLine);

// What every exit adds: the handlers run on a task of their own while the caller waits.
void BM_ExitFlushWithNoOpHandlers(benchmark::State& state) {
  halvane::registry::ClearFlushHandlersForTest();
  for (int i = 0; i < 3; ++i) halvane::registry::OnFlush([] {});
  for (auto _ : state) {
    auto [done, err] = halvane::registry::FlushWithTimeout(std::chrono::seconds(10));
    benchmark::DoNotOptimize(err);
    done.wait();
  }
  halvane::registry::ClearFlushHandlersForTest();
}
BENCHMARK(BM_ExitFlushWithNoOpHandlers);

}  // namespace
