// A bidirectional echo stream (rpc_echo.proto) over loopback through gRPC C++: one-way bulk (the
// client sends, the server counts) and ping-pong (each message echoed before the next), with
// messages of 100 B and 64 KiB; and the set-up, from nothing to the first echo on a new channel.
// Compression is off.
//
// Nothing is counted that was not checked: the server ends the stream with an error on a message
// out of order or whose payload does not carry its number, a bulk run ends with an echo that
// must report every message sent, and each ping-pong reply must equal its message. Counters:
// messages and payload bytes per second (one direction), allocations per message (client and
// server together, both in this process; see alloc_report.h).
//
//   build/bin/rpc_stream_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "alloc_report.h"
#include "bench/rpc_echo.grpc.pb.h"
#include "bench/rpc_echo.pb.h"

namespace {

using halvane::bench::EchoMessage;

constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = 64 << 10;

// The number a payload begins with.
std::uint64_t PayloadNumber(const std::string& payload) {
  std::uint64_t n = 0;
  if (payload.size() >= sizeof n) std::memcpy(&n, payload.data(), sizeof n);
  return n;
}

// The server's reading of one stream, alike for both stacks.
class EchoCounter {
 public:
  // Counts `m`; empty when it is the next message in order and its payload carries its number,
  // else the fault.
  std::string Take(const EchoMessage& m) {
    if (m.seq() != received_) return "message " + std::to_string(m.seq()) + " out of order, want " + std::to_string(received_);
    if (m.payload().size() < sizeof(std::uint64_t) || PayloadNumber(m.payload()) != m.seq()) {
      return "message " + std::to_string(m.seq()) + " does not carry its number";
    }
    ++received_;
    return {};
  }
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t received_ = 0;
};

// The client's messages on one stream: numbered from 0, each payload stamped in place.
class EchoSender {
 public:
  explicit EchoSender(std::size_t size) { out_.mutable_payload()->assign(size, 'p'); }
  const EchoMessage& Next(bool want_reply) {
    out_.set_seq(sent_);
    std::memcpy(out_.mutable_payload()->data(), &sent_, sizeof sent_);
    out_.set_want_reply(want_reply);
    ++sent_;
    return out_;
  }
  std::uint64_t sent() const { return sent_; }

 private:
  EchoMessage out_;
  std::uint64_t sent_ = 0;
};

// Empty when `reply` echoes `sent`, the server having received `sent.seq() + 1` messages.
std::string CheckEcho(const EchoMessage& sent, const EchoMessage& reply) {
  if (reply.seq() != sent.seq() || reply.payload() != sent.payload()) return "the reply differs from its message";
  if (reply.received() != sent.seq() + 1) {
    return "the server received " + std::to_string(reply.received()) + " messages of " + std::to_string(sent.seq() + 1);
  }
  return {};
}

void SetRates(benchmark::State& state, std::size_t size) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// ---- gRPC C++ ----

class GrpcEchoService final : public halvane::bench::Echo::Service {
 public:
  grpc::Status Echo(grpc::ServerContext*, grpc::ServerReaderWriter<EchoMessage, EchoMessage>* stream) override {
    EchoCounter counter;
    EchoMessage m;
    while (stream->Read(&m)) {
      if (std::string fault = counter.Take(m); !fault.empty()) return {grpc::StatusCode::DATA_LOSS, fault};
      if (!m.want_reply()) continue;
      m.set_received(counter.received());
      if (!stream->Write(m)) return {grpc::StatusCode::UNAVAILABLE, "the client went"};
    }
    return grpc::Status::OK;
  }
};

// The echo server on a free loopback port, for the rest of the process.
class GrpcEchoServer {
 public:
  GrpcEchoServer() {
    grpc::ServerBuilder builder;
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    if (!server_) std::abort();
  }
  // A new channel with a connection of its own (not shared through gRPC's process-wide pool).
  std::shared_ptr<grpc::Channel> NewChannel() const {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(), args);
  }

 private:
  GrpcEchoService service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

GrpcEchoServer& GrpcServer() {
  static auto* server = new GrpcEchoServer();
  return *server;
}

// A connected stub of the echo server, made at first use.
halvane::bench::Echo::Stub& GrpcStub() {
  static auto* stub = [] {
    std::shared_ptr<grpc::Channel> channel = GrpcServer().NewChannel();
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) std::abort();
    return halvane::bench::Echo::NewStub(channel).release();
  }();
  return *stub;
}

using GrpcStream = grpc::ClientReaderWriter<EchoMessage, EchoMessage>;

// One echo on `stream` and its check; false (the case skipped with the reason) on failure.
bool GrpcEcho(benchmark::State& state, GrpcStream& stream, EchoSender& sender) {
  const EchoMessage& sent = sender.Next(true);
  EchoMessage reply;
  if (!stream.Write(sent) || !stream.Read(&reply)) {
    state.SkipWithError("the echo stream broke");
    return false;
  }
  if (std::string diff = CheckEcho(sent, reply); !diff.empty()) {
    state.SkipWithError(diff.c_str());
    return false;
  }
  return true;
}

// Half-closes `stream` and reads its status; false (the case skipped with it) unless OK.
bool GrpcFinish(benchmark::State& state, GrpcStream& stream) {
  stream.WritesDone();
  const grpc::Status status = stream.Finish();
  if (status.ok()) return true;
  state.SkipWithError(("the stream ended with " + status.error_message()).c_str());
  return false;
}

void BM_GrpcEchoBulk(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  grpc::ClientContext context;
  std::unique_ptr<GrpcStream> stream = GrpcStub().Echo(&context);
  EchoSender sender(size);
  if (!GrpcEcho(state, *stream, sender)) return;  // the path works before anything is timed
  const bench::AllocationSnapshot before;
  for (auto _ : state) {
    if (!stream->Write(sender.Next(false))) {
      state.SkipWithError("the echo stream broke");
      break;
    }
  }
  // The closing echo (after the timed loop) reports that every message arrived, in order and
  // intact.
  if (!GrpcEcho(state, *stream, sender) || !GrpcFinish(state, *stream)) return;
  SetRates(state, size);
  before.Report(state, "message");
}
BENCHMARK(BM_GrpcEchoBulk)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

void BM_GrpcEchoPingPong(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  grpc::ClientContext context;
  std::unique_ptr<GrpcStream> stream = GrpcStub().Echo(&context);
  EchoSender sender(size);
  if (!GrpcEcho(state, *stream, sender)) return;
  const bench::AllocationSnapshot before;
  for (auto _ : state) {
    if (!GrpcEcho(state, *stream, sender)) break;
  }
  if (!GrpcFinish(state, *stream)) return;
  SetRates(state, size);
  before.Report(state, "round_trip");
}
BENCHMARK(BM_GrpcEchoPingPong)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

// A new channel connected, a stream opened and its first 100-byte message echoed.
void BM_GrpcEchoSetUp(benchmark::State& state) {
  GrpcEchoServer& server = GrpcServer();
  for (auto _ : state) {
    std::shared_ptr<grpc::Channel> channel = server.NewChannel();
    std::unique_ptr<halvane::bench::Echo::Stub> stub = halvane::bench::Echo::NewStub(channel);
    auto context = std::make_unique<grpc::ClientContext>();
    std::unique_ptr<GrpcStream> stream = stub->Echo(context.get());
    EchoSender sender(kSmall);
    const bool ok = GrpcEcho(state, *stream, sender);
    state.PauseTiming();  // the stream's and the channel's end are not part of the set-up
    const bool finished = ok && GrpcFinish(state, *stream);
    stream.reset();
    context.reset();
    stub.reset();
    channel.reset();
    state.ResumeTiming();
    if (!finished) break;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrpcEchoSetUp)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunCountingAllocations(argc, argv); }
