// Filing one finished call into the statistics manager, the path every RPC takes at its end:
// from one thread, and from eight at once (each on keys of its own, all under the same
// service, so they share the manager's lock and the upper nodes of the lattice).
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "rpc/observability/stats/rpcstats/manager.h"

namespace {

using rpc::observability::stats::rpcstats::Key;
using rpc::observability::stats::rpcstats::Manager;
using rpc::observability::stats::rpcstats::Stat;

Manager& BenchManager() {
  static Manager* m = new Manager(base::RealClock());
  return *m;
}

void BM_ManagerAdd(benchmark::State& state) {
  Manager& m = BenchManager();
  const Key key{"S", "Echo", "*", "Ping" + std::to_string(state.thread_index()), "*"};
  Stat call;
  call.Elapsed = call.MinElapsed = call.MaxElapsed = call.ServerElapsed = 1'500'000;
  call.RequestBytes = 200;
  call.ResponseBytes = 900;
  const std::shared_ptr<const base::Clock>& clock = base::RealClock();
  for (auto _ : state) m.Add(clock->Now(), key, call);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ManagerAdd)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
