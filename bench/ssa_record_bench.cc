// The record connection of the legacy secure session agent beside raw EVP: 16 KiB records
// written by one connection and read by another over an in-memory pipe, against sealing and
// opening the same 16 KiB with AES-128-GCM straight through EVP. Both report bytes per second;
// the record benchmark also counts the allocations per record, every one of the process's
// (OpenSSL's too) after a warm-up.
//
//   build/bin/ssa_record_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "cloud/transport/ssa/record/record.h"
#include "base/testutil/alloc_counter.h"
#include "cloud/transport/ssa/record/testing/memory_pipe.h"

namespace agent = cloud::transport::ssa;

namespace {

// 16384 bytes is the largest plaintext that one TLS 1.3 record may carry.
constexpr std::size_t kRecord = 16384;

// Builds one end of the record connection on the given transport. The two secrets are named from
// this end's point of view, so the peer must be given them swapped. A failed setup aborts, and
// callers need not check for null.
std::unique_ptr<agent::netconn::Conn> Connect(std::unique_ptr<agent::netconn::Conn> transport, const base::Bytes& in,
                                            const base::Bytes& out) {
  agent::record::RecordConnParams params;
  params.NetConn = std::move(transport);
  params.Ciphersuite = ::ssa::proto::AES_128_GCM_SHA256;
  params.TLSVersion = ::ssa::proto::TLS1_3;
  params.InTrafficSecret = in;
  params.OutTrafficSecret = out;
  auto conn = agent::record::NewConn(std::move(params));
  if (!conn) std::abort();
  return std::move(*conn);
}

void BM_RecordConnWriteRead16KiB(benchmark::State& state) {
  // 32 bytes is the SHA-256 output size, the length of a traffic secret in this cipher suite.
  // Secret a protects writer to reader: it is the writer's outgoing and the reader's incoming one.
  base::Bytes a(32, 1), b(32, 2);
  agent::record::testing::MemoryPipe pipe(1 << 20);
  auto writer = Connect(pipe.WriteEnd(), b, a);
  auto reader = Connect(pipe.ReadEnd(), a, b);
  base::Bytes data(kRecord, 0x61), got(kRecord);
  // Write and read run in turn on one thread, so the write must finish before anything drains the
  // pipe. A single Read has to return the full 16384 bytes, or the run aborts.
  auto round = [&] {
    if (writer->Write(data).err || reader->Read(got).n != kRecord) std::abort();
  };
  // The warm-up rounds let first-use allocations happen before the count is read, leaving the
  // steady cost per record.
  for (int i = 0; i < 4; ++i) round();
  std::uint64_t before = base::testutil::Allocations();
  for (auto _ : state) round();
  // The counter holds a finished average: 3000 allocations over 1000 iterations would show as 3.
  state.counters["allocs_per_record"] = benchmark::Counter(
      static_cast<double>(base::testutil::Allocations() - before) / static_cast<double>(state.iterations()));
  // A round both seals and opens the record but counts its bytes once, as the EVP benchmark does,
  // so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_RecordConnWriteRead16KiB);

void BM_EvpAes128GcmSealOpen16KiB(benchmark::State& state) {
  // The additional data has the form of a TLS 1.3 record header: type 23, version 3.3 and length
  // 0x4011, which is 16401 = 16384 data bytes + 1 content type byte + 16 tag bytes.
  unsigned char key[16] = {1}, iv[12] = {2}, tag[16], aad[5] = {23, 3, 3, 0x40, 0x11};
  base::Bytes buf(kRecord, 0x61);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  // The key is set up once here. Inside the loop the null cipher and key arguments keep it, so an
  // iteration pays only for a new IV.
  EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, key, nullptr);
  int len = 0;
  for (auto _ : state) {
    ++iv[11];
    // A null output buffer marks the input as additional data, which must go in before the
    // payload. The payload is encrypted in place, and the tag can be fetched only after the final
    // call.
    if (EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(seal, nullptr, &len, aad, sizeof aad) != 1 ||
        EVP_EncryptUpdate(seal, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) != 1 ||
        EVP_EncryptFinal_ex(seal, buf.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) {
      std::abort();
    }
    // The expected tag has to be set before the final call, which fails on a mismatch. Decrypting
    // in place also restores the plaintext for the next iteration.
    if (EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_DecryptUpdate(open, nullptr, &len, aad, sizeof aad) != 1 ||
        EVP_DecryptUpdate(open, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(open, buf.data() + len, &len) != 1) {
      std::abort();
    }
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_EvpAes128GcmSealOpen16KiB);

}  // namespace

int main(int argc, char** argv) {
  // This must precede anything that allocates through OpenSSL, which refuses new memory functions
  // after its first allocation. If that happens the benchmarks still run, and the added context
  // says that the count covers operator new only.
  bool counted = base::testutil::CountOpenSslAllocations();
  benchmark::Initialize(&argc, argv);
  if (!counted) benchmark::AddCustomContext("allocs_per_record", "operator new only (OpenSSL allocated first)");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
