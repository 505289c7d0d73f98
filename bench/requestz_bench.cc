// One request trace's life as the RPC layer lives it: New, three lazily printed events and
// Finish, which files the trace into its family's buckets and latency series; on one thread and
// on eight at once (one family for all, so they share its buckets and latency mutex).
#include <benchmark/benchmark.h>

#include <memory>

#include "debug/requestz/trace.h"

namespace {

class Payload final : public debug::requestz::Printable {
 public:
  std::string String() const override { return "payload"; }
};

void BM_NewLazyLogFinish(benchmark::State& state) {
  debug::requestz::Init();
  const debug::requestz::Value payload = std::make_shared<const Payload>();
  for (auto _ : state) {
    debug::requestz::Trace* t = debug::requestz::New("bench.Family", "Method");
    t->LazyLog(payload, false);
    t->LazyLog(payload, true);
    t->LazyLog(payload, false);
    t->Finish();
  }
}
BENCHMARK(BM_NewLazyLogFinish)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
