// The artefact hash in the tool's own code path: ParseMessageDigesting over a SignatureData
// answer held in gRPC slices, beside SHA-256 over the same bytes in one contiguous buffer (what
// `openssl dgst -sha256` does with a file in the page cache) and over the slices alone (the
// walk's own cost is the difference). The slices are cut as gRPC delivered a 64 MiB answer over
// loopback: 64 KiB pieces and shorter ones, about 46 KiB on average. Each iteration gets fresh
// slices, made outside the timing, so the bytes come from memory as a received answer's do.
// BM_Sha256FreshPages hashes bytes in pages just mapped, written either by this process or by
// the kernel (read() into them, as a socket receive writes gRPC's slices), on small or on huge
// pages: under a hypervisor that fills its own page tables as a process first reads a page,
// that first read of kernel-written small pages can cost more than the hash itself.
//   build/bin/artefact_hash_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// How BM_Sha256FreshPages writes its pages.
enum class Writer : std::int64_t { kProcess, kKernel, kKernelHugePages };

// `bytes` in a fresh mapping, written as `writer` says; the caller unmaps it.
std::uint8_t* FreshPages(const std::string& bytes, Writer writer, int memfd) {
  void* at = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  auto* pages = static_cast<std::uint8_t*>(at);
  madvise(at, bytes.size(), writer == Writer::kKernelHugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  if (writer == Writer::kProcess) {
    std::memcpy(pages, bytes.data(), bytes.size());
    return pages;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = pread(memfd, pages + done, std::min<std::size_t>(64 << 10, bytes.size() - done),
                            static_cast<off_t>(done));
    if (n <= 0) {
      munmap(at, bytes.size());
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  return pages;
}

void BM_Sha256FreshPages(benchmark::State& state) {
  const std::string encoded = EncodedAnswer(64);
  const auto writer = static_cast<Writer>(state.range(0));
  const int memfd = memfd_create("artefact", 0);
  if (memfd < 0 || write(memfd, encoded.data(), encoded.size()) != static_cast<ssize_t>(encoded.size())) {
    state.SkipWithError("memfd");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::uint8_t* pages = FreshPages(encoded, writer, memfd);
    if (pages == nullptr) {
      state.SkipWithError("fresh pages");
      break;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(crypto::Digest(crypto::Hash::kSha256, base::ByteView(pages, encoded.size())));
    state.PauseTiming();
    munmap(pages, encoded.size());
    state.ResumeTiming();
  }
  close(memfd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
}

}  // namespace

BENCHMARK(BM_ArtefactParseDigesting)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Slices)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Contiguous)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256FreshPages)
    ->ArgName("writer")  // 0 this process, 1 the kernel, 2 the kernel on huge pages
    ->Arg(static_cast<std::int64_t>(Writer::kProcess))
    ->Arg(static_cast<std::int64_t>(Writer::kKernel))
    ->Arg(static_cast<std::int64_t>(Writer::kKernelHugePages))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
