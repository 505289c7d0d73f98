// The payload codecs of the in-house RPC runtime on one corpus (the first 8 MiB of the project's
// own sources, a text workload like serialised messages), beside the reference tools on the same
// file: `zstd -b1` (its own in-memory benchmark; its figures appear as the counters of
// BM_ZstdToolLevel1) and `brotli -q 2` (timed as a whole process, start-up included, which is
// well under 1% of a run here). Our zstd runs at the level and window of the runtime's default
// options (fastest, 2^18); brotli at quality 2 with a 2^18-byte window, as the wire asks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "rpc/core/payload_codecs.h"
#include "rpc/core/zstd_codec.h"

namespace {

constexpr std::size_t kCorpusBytes = 8 << 20;

const base::Bytes& Corpus() {
  static const base::Bytes corpus = [] {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(HALVANE_SOURCE_DIR "/src")) {
      const auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cc" || ext == ".h")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    base::Bytes out;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (out.size() >= kCorpusBytes) break;
    }
    out.resize(std::min(out.size(), kCorpusBytes));
    return out;
  }();
  return corpus;
}

// The corpus as a file for the tools.
const std::string& CorpusFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "payload_codecs_bench.corpus").string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(Corpus().data()),
                                             static_cast<std::streamsize>(Corpus().size()));
    return p;
  }();
  return path;
}

void Report(benchmark::State& state, std::size_t encoded) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Corpus().size()));
  state.counters["ratio"] = static_cast<double>(Corpus().size()) / static_cast<double>(encoded);
}

void BM_ZstdEncode(benchmark::State& state) {
  std::size_t encoded = 0;
  for (auto _ : state) encoded = rpc::ProcessZstdEncoder().Encode(Corpus()).value().size();
  Report(state, encoded);
}

void BM_ZstdDecode(benchmark::State& state) {
  const base::Bytes frame = rpc::ProcessZstdEncoder().Encode(Corpus()).value();
  rpc::BufferPtr out;
  for (auto _ : state) {
    if (rpc::ProcessZstdDecoder().Decode(frame, Corpus().size(), out)) state.SkipWithError("decode failed");
  }
  Report(state, frame.size());
}

void BM_BrotliEncode(benchmark::State& state) {
  std::size_t encoded = 0;
  for (auto _ : state) encoded = rpc::BrotliEncode(Corpus()).value().size();
  Report(state, encoded);
}

void BM_BrotliDecode(benchmark::State& state) {
  const base::Bytes stream = rpc::BrotliEncode(Corpus()).value();
  rpc::BufferPtr out;
  for (auto _ : state) {
    if (rpc::BrotliDecode(stream, Corpus().size(), out)) state.SkipWithError("decode failed");
  }
  Report(state, stream.size());
}

void BM_SnappyEncode(benchmark::State& state) {
  base::Bytes out(rpc::SnappyMaxEncodedLength(Corpus().size()));
  std::size_t encoded = 0;
  for (auto _ : state) encoded = rpc::SnappyEncode(Corpus(), out.data());
  Report(state, encoded);
}

void BM_SnappyDecode(benchmark::State& state) {
  base::Bytes encoded(rpc::SnappyMaxEncodedLength(Corpus().size()));
  encoded.resize(rpc::SnappyEncode(Corpus(), encoded.data()));
  base::Bytes out(Corpus().size());
  for (auto _ : state) {
    if (rpc::SnappyDecode(encoded, out)) state.SkipWithError("decode failed");
  }
  Report(state, encoded.size());
}

std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// zstd's own benchmark at level 1 on the corpus; one iteration, its figures as counters.
void BM_ZstdToolLevel1(benchmark::State& state) {
  std::string report;
  for (auto _ : state) report = RunTool("zstd -b1 -i3 '" + CorpusFile() + "' 2>&1");
  std::smatch m;
  const std::regex speeds(R"(\(x([0-9.]+)\),\s*([0-9.]+) MB/s,\s*([0-9.]+) MB/s)");
  std::string last;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), speeds); it != std::sregex_iterator(); ++it) {
    last = it->str();
  }
  if (last.empty() || !std::regex_search(last, m, speeds)) {
    state.SkipWithError("no figures from zstd -b1");
    return;
  }
  state.counters["ratio"] = std::stod(m[1]);
  state.counters["encode_MB/s"] = std::stod(m[2]);
  state.counters["decode_MB/s"] = std::stod(m[3]);
}

void BM_BrotliToolQuality2Encode(benchmark::State& state) {
  for (auto _ : state) RunTool("brotli -q 2 -w 18 -c '" + CorpusFile() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Corpus().size()));
}

void BM_BrotliToolDecode(benchmark::State& state) {
  const std::string compressed = CorpusFile() + ".br";
  RunTool("brotli -q 2 -w 18 -f -o '" + compressed + "' '" + CorpusFile() + "'");
  for (auto _ : state) RunTool("brotli -d -c '" + compressed + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Corpus().size()));
  std::filesystem::remove(compressed);
}

BENCHMARK(BM_ZstdEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdToolLevel1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BrotliEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliToolQuality2Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrotliDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrotliToolDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnappyEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnappyDecode)->Unit(benchmark::kMillisecond);

}  // namespace
