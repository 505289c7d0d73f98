// The artefact hash in the tool's own code path: ParseMessageDigesting over a SignatureData
// answer held in gRPC slices, beside SHA-256 over the same bytes in one contiguous buffer (what
// `openssl dgst -sha256` does with a file in the page cache) and over the slices alone (the
// walk's own cost is the difference). The slices are cut as gRPC delivered a 64 MiB answer over
// loopback: 64 KiB pieces and shorter ones, about 46 KiB on average. Each iteration gets fresh
// slices, made outside the timing, so the bytes come from memory as a received answer's do.
//   build/bin/artefact_hash_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "offline/external/attest/proto/messages.h"
#include "offline/external/attest/proto/parse.h"
#include "offline/external/attest/proto/signature_digests.h"

namespace {

namespace proto = offline::external::attest::proto;

// The encoded answer: an export job whose main-program artefact has `mib` MiB.
std::string EncodedAnswer(std::int64_t mib) {
  proto::pb::SignatureDataResponse resp;
  std::string& bin = *resp.mutable_fv_bin();
  bin.resize(static_cast<std::size_t>(mib) << 20);
  std::uint64_t x = 88172645463325252ull;
  for (char& c : bin) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  resp.set_fv_signature(std::string(256, 's'));
  resp.set_is_export(true);
  return resp.SerializeAsString();
}

// `bytes` cut into slices of 64 KiB and 28 KiB in turn.
std::vector<grpc::Slice> Slices(const std::string& bytes) {
  std::vector<grpc::Slice> out;
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(i % 2 == 0 ? 64 << 10 : 28 << 10, bytes.size() - at);
    out.emplace_back(bytes.data() + at, n);
    at += n;
  }
  return out;
}

void BM_ArtefactParseDigesting(benchmark::State& state) {
  const std::string encoded = EncodedAnswer(state.range(0));
  proto::pb::SignatureDataResponse msg;
  std::map<int, base::Bytes> digests;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<grpc::Slice> slices = Slices(encoded);
    grpc::ByteBuffer buffer(slices.data(), slices.size());
    slices.clear();
    state.ResumeTiming();
    const grpc::Status status = proto::ParseMessageDigesting(&buffer, &msg, proto::kArtefactFields, &digests);
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
    benchmark::DoNotOptimize(digests);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
}

void BM_Sha256Slices(benchmark::State& state) {
  const std::string encoded = EncodedAnswer(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<grpc::Slice> slices = Slices(encoded);
    state.ResumeTiming();
    crypto::Hasher hasher(crypto::Hash::kSha256);
    for (const grpc::Slice& s : slices) hasher.Update(base::ByteView(s.begin(), s.size()));
    benchmark::DoNotOptimize(hasher.Finish());
    state.PauseTiming();
    slices.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
}

void BM_Sha256Contiguous(benchmark::State& state) {
  const std::string encoded = EncodedAnswer(state.range(0));
  const base::ByteView bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size());
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Digest(crypto::Hash::kSha256, bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
}

}  // namespace

BENCHMARK(BM_ArtefactParseDigesting)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Slices)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Contiguous)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
