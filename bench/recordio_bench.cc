// The record-file checksum hash over a frame preamble's 12 bytes and over 1 KiB, and the plain
// record-file writer with packed 100-byte records and with 64 KiB records, into a sink that
// keeps nothing.
//   build/bin/recordio_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include "rpc/observability/records/recordio/recordio.h"
#include "rpc/observability/util/hash/hash.h"

namespace {

namespace recordio = rpc::observability::records::recordio;

class DiscardSink final : public recordio::Sink {
 public:
  recordio::WriteResult Write(base::ByteView bytes) override { return {bytes.size(), {}}; }
};

void BM_Hash32BytesWithSeed(benchmark::State& state) {
  const base::Bytes data(static_cast<std::size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rpc::observability::util::hash::Hash32BytesWithSeed(data, 314159265));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash32BytesWithSeed)->Arg(12)->Arg(1024);

void BM_WriteRecord(benchmark::State& state) {
  const base::Bytes record(static_cast<std::size_t>(state.range(0)), 0x5A);
  DiscardSink sink;
  auto writer = recordio::NewWriter(sink);
  for (auto _ : state) {
    if (writer->WriteRecord(record).err) state.SkipWithError("WriteRecord failed");
  }
  (void)writer->Flush();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 100 bytes: packed nine to a chunk; 64 KiB: a chunk each.
BENCHMARK(BM_WriteRecord)->Arg(100)->Arg(65536);

}  // namespace
