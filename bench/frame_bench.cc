// The cost of framing a payload: packRPC builds a level-0 frame (Adler-32 over the frame, no
// compression) and startReadRPC/finishReadRPC read it back, against a bare memcpy of the payload.
//   build/bin/frame_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "base/status/init.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/wire/framing.h"

namespace {

// Reads a frame that stays where it is, so that each iteration pays only the frame reader's copy.
class ViewReader final : public base::Reader {
 public:
  void Reset(base::ByteView bytes) {
    bytes_ = bytes;
    at_ = 0;
  }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // Reads may be short: with 100 bytes held, 90 consumed and room for 64, n is 10. Since at_
    // never passes bytes_.size(), the subtraction cannot wrap.
    const std::size_t n = std::min(buf.size(), bytes_.size() - at_);
    // The end of the frame is an error, not a count of zero; an empty buf gets the same answer.
    if (n == 0) return std::unexpected(base::Error("end"));
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  base::ByteView bytes_;
  std::size_t at_ = 0;
};

// Writing and security come from the test peer, while reading comes from this class's own reader,
// so the loop can hand a packed frame straight back.
class BenchConn final : public rpc::FramingConn {
 public:
  rpc::Side side() const override { return rpc::Side::kClient; }
  base::Reader& FrameReader() override { return reader; }
  rpc::WriterList& FrameWriter() override { return peer.FrameWriter(); }
  rpc::FramingSecurity& Security() override { return peer.security; }
  std::int32_t MaxSupportedCompressionFormat() const override { return 0; }
  std::string String() const override { return "bench"; }
  ViewReader reader;
  rpc::testing::TestConn peer;
};

void BM_FrameRoundTrip(benchmark::State& state) {
  base::status::Init();
  rpc::rpcstatus::Init();
  const base::Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  BenchConn conn;
  rpc::RPC_Request header;
  header.set_id(1);
  header.set_method("Bench.Call");
  rpc::RPC_Request got;
  for (auto _ : state) {
    rpc::MessagePtr out = rpc::msgalloc(0);
    auto packed = rpc::packRPC(conn, nullptr, 0, true, *out, &header, base::ByteView(payload), false, 0);
    if (!packed) state.SkipWithError(packed.error().message().c_str());
    // out and packed stay in scope until the iteration ends, which keeps the viewed frame valid
    // through both read calls.
    conn.reader.Reset(packed->frame);
    rpc::readRPCReq start = rpc::startReadRPC(conn, got);
    // The first half's message, count and error are passed on as they are; start.msg is moved from
    // and must not be used afterwards.
    auto in = rpc::finishReadRPC(conn, got, std::move(start.msg), start.n, start.err);
    if (!in) state.SkipWithError(in.error().message().c_str());
    benchmark::DoNotOptimize((*in)->pay.data());
  }
  // Payload bytes count once per round trip, though they are both packed and read, so the rate
  // compares directly with BM_Memcpy.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameRoundTrip)->Arg(100)->Arg(10 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_Memcpy(benchmark::State& state) {
  const base::Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  base::Bytes copy(payload.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as observed; otherwise it could drop the repeated
    // copies.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(100)->Arg(10 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
