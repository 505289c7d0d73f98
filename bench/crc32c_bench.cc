// CRC-32C over buffers from 64 bytes to 64 MiB: base::crc32c::Extend (what every user calls),
// ISA-L's crc32_iscsi called directly (the reference), and the table loop that serves where the
// processor has no CRC instruction. Each buffer starts one byte past an aligned address, as a
// chunk of an object read may.
#include <isa-l/crc.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32c/crc32c.h"

namespace {

enum class Form { kProject, kIsal, kTable };

void Run(benchmark::State& state, Form form) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> storage(size + 1);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::span<const std::uint8_t> data(storage.data() + 1, size);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    switch (form) {
      case Form::kProject: crc = base::crc32c::Extend(crc, data); break;
      case Form::kIsal:
        crc = crc32_iscsi(const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()), crc);
        break;
      case Form::kTable: crc = base::crc32c::ExtendPortable(crc, data); break;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  if (form == Form::kProject) state.SetLabel(std::string(base::crc32c::Implementation()));
}

void BM_Crc32cProject(benchmark::State& state) { Run(state, Form::kProject); }
void BM_Crc32cIsal(benchmark::State& state) { Run(state, Form::kIsal); }
void BM_Crc32cTable(benchmark::State& state) { Run(state, Form::kTable); }
BENCHMARK(BM_Crc32cProject)->Arg(64)->Arg(127)->Arg(128)->Arg(256)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Crc32cIsal)->Arg(64)->Arg(127)->Arg(128)->Arg(256)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Crc32cTable)->Arg(1 << 20);

}  // namespace
