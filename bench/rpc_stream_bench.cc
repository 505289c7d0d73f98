// A bidirectional echo stream (rpc_echo.proto) over loopback, through the in-house RPC framework
// (its stream, counted in bytes with 1 MiB windows, against the test server's call dispatch)
// and through gRPC C++: one-way bulk (the client sends, the server counts) and ping-pong (each
// message echoed before the next), with messages of 100 B and 64 KiB; and the set-up, from
// nothing to the first echo on a new connection. Compression is off on both (RPC_BENCH_ZSTD set
// makes the in-house client ask for zstd); so is the in-house call binary log (gRPC logs no calls
// unless configured), unless DEFAULT_BINARYINFO_GENERATION is set.
//
// The in-house client stream is opened as a stub opens one (Client::NewStream) on a client
// channel dialled by the backends' own dialer: its first frame goes out as the call's request,
// the later ones as stream messages, and the call path's task hands the call's responses to it.
//
// Nothing is counted that was not checked: the server ends the stream with an error on a message
// out of order or whose payload does not carry its number, a bulk run ends with an echo that
// must report every message sent, and each ping-pong reply must equal its message. Counters:
// messages and payload bytes per second (one direction), allocations per message (client and
// server together, both in this process; see alloc_report.h) and context switches per message
// (every thread of the process).
//
//   build/bin/rpc_stream_bench --benchmark_min_time=0.5
// Both stacks run in one process, one case after another, so a case also pays for what earlier
// ones left running (gRPC's threads among them) and for the machine's drift meanwhile; for a
// side-by-side reading, repeat the cases in a random order and compare their medians:
//   build/bin/rpc_stream_bench --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// bench/rpc_paired.py runs that pinned to two CPUs and pairs the stacks' repetitions.
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <sys/resource.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_report.h"
#include "base/env.h"
#include "base/eof.h"
#include "bench/rpc_echo.grpc.pb.h"
#include "bench/rpc_echo.pb.h"
#include "inhouse_rpc_init.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/conn/conn.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/test_server.h"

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

// One client stream of the echo method, whichever stack carries it.
class EchoStream {
 public:
  virtual ~EchoStream() = default;
  // False when the stream broke.
  virtual bool Send(const EchoMessage& m) = 0;
  virtual bool Receive(EchoMessage* m) = 0;
  // Half-closes and waits for the server's end: empty when it ended cleanly, else how it ended.
  virtual std::string Finish() = 0;
};

// One echo on `stream` and its check; false (the case skipped with the reason) on failure.
bool Echo(benchmark::State& state, EchoStream& stream, EchoSender& sender) {
  const EchoMessage& sent = sender.Next(true);
  EchoMessage reply;
  if (!stream.Send(sent) || !stream.Receive(&reply)) {
    state.SkipWithError("the echo stream broke");
    return false;
  }
  if (std::string diff = CheckEcho(sent, reply); !diff.empty()) {
    state.SkipWithError(diff.c_str());
    return false;
  }
  return true;
}

bool Finish(benchmark::State& state, EchoStream& stream) {
  const std::string end = stream.Finish();
  if (end.empty()) return true;
  state.SkipWithError(("the stream ended with " + end).c_str());
  return false;
}

// The process's context switches (every thread's, voluntary or not) since construction, per
// iteration, as `context_switches_per_<unit>`: both stacks' hand-overs between threads.
class SwitchSnapshot {
 public:
  void Report(benchmark::State& state, const std::string& unit) const {
    if (state.iterations() == 0) return;
    state.counters["context_switches_per_" + unit] =
        benchmark::Counter(static_cast<double>(Switches() - start_) / static_cast<double>(state.iterations()));
  }

 private:
  static std::int64_t Switches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
  }
  std::int64_t start_ = Switches();
};

// What a timed loop measured, from the snapshots taken before it.
struct LoopSnapshots {
  bench::AllocationSnapshot allocations;
  SwitchSnapshot switches;
};

void SetCounters(benchmark::State& state, std::size_t size, const LoopSnapshots& before, const std::string& unit) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  before.allocations.Report(state, unit);
  before.switches.Report(state, unit);
}

// One-way bulk: one message per iteration, not answered; an echo before the timed loop proves
// the path, and one after it reports that every message arrived, in order and intact.
void RunBulk(benchmark::State& state, EchoStream& stream) {
  const auto size = static_cast<std::size_t>(state.range(0));
  EchoSender sender(size);
  if (!Echo(state, stream, sender)) return;
  const LoopSnapshots before;
  for (auto _ : state) {
    if (!stream.Send(sender.Next(false))) {
      state.SkipWithError("the echo stream broke");
      break;
    }
  }
  if (!Echo(state, stream, sender) || !Finish(state, stream)) return;
  SetCounters(state, size, before, "message");
}

// Ping-pong: one echoed message per iteration.
void RunPingPong(benchmark::State& state, EchoStream& stream) {
  const auto size = static_cast<std::size_t>(state.range(0));
  EchoSender sender(size);
  if (!Echo(state, stream, sender)) return;
  const LoopSnapshots before;
  for (auto _ : state) {
    if (!Echo(state, stream, sender)) break;
  }
  if (!Finish(state, stream)) return;
  SetCounters(state, size, before, "round_trip");
}

// The set-up: `open` makes a new stream on a new connection; it and its first 100-byte echo are
// timed, its end is not.
template <class OpenFn>
void RunSetUps(benchmark::State& state, OpenFn&& open) {
  for (auto _ : state) {
    std::unique_ptr<EchoStream> stream = open();
    EchoSender sender(kSmall);
    const bool ok = Echo(state, *stream, sender);
    state.PauseTiming();
    const bool finished = ok && Finish(state, *stream);
    stream.reset();
    state.ResumeTiming();
    if (!finished) break;
  }
  state.SetItemsProcessed(state.iterations());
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

class GrpcEchoStream final : public EchoStream {
 public:
  explicit GrpcEchoStream(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)), stub_(halvane::bench::Echo::NewStub(channel_)), stream_(stub_->Echo(&context_)) {}
  bool Send(const EchoMessage& m) override { return stream_->Write(m); }
  bool Receive(EchoMessage* m) override { return stream_->Read(m); }
  std::string Finish() override {
    stream_->WritesDone();
    const grpc::Status status = stream_->Finish();
    return status.ok() ? std::string() : status.error_message();
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<halvane::bench::Echo::Stub> stub_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<EchoMessage, EchoMessage>> stream_;
};

// A connected channel to the echo server, made at first use.
std::shared_ptr<grpc::Channel> GrpcChannel() {
  static auto* channel = [] {
    auto* c = new std::shared_ptr<grpc::Channel>(GrpcServer().NewChannel());
    if (!(*c)->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) std::abort();
    return c;
  }();
  return *channel;
}

void BM_GrpcEchoBulk(benchmark::State& state) {
  GrpcEchoStream stream(GrpcChannel());
  RunBulk(state, stream);
}
BENCHMARK(BM_GrpcEchoBulk)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

void BM_GrpcEchoPingPong(benchmark::State& state) {
  GrpcEchoStream stream(GrpcChannel());
  RunPingPong(state, stream);
}
BENCHMARK(BM_GrpcEchoPingPong)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

// A new channel connected, a stream opened and its first message echoed.
void BM_GrpcEchoSetUp(benchmark::State& state) {
  GrpcEchoServer& server = GrpcServer();
  RunSetUps(state, [&] { return std::make_unique<GrpcEchoStream>(server.NewChannel()); });
}
BENCHMARK(BM_GrpcEchoSetUp)->UseRealTime();

// ---- in-house ----

constexpr std::int64_t kInhouseWindow = 1 << 20;  // bytes each way

// The server's handler of the echo stream, as a generated description's adapter would call it.
base::Error InhouseEcho(const base::ContextPtr&, const std::any&, rpc::Stream& stream) {
  EchoCounter counter;
  EchoMessage m;
  while (true) {
    if (base::Error err = stream.RecvProto(&m)) return base::Is(err, base::kErrEOF) ? base::Error() : err;
    if (std::string fault = counter.Take(m); !fault.empty()) return base::Error(fault);
    if (!m.want_reply()) continue;
    m.set_received(counter.received());
    if (base::Error err = stream.SendProto(m)) return err;
  }
}

// The echo service's description, written as generated code fills one, registered under its
// short and full names: one stream counted in bytes with a 1 MiB window each way.
const rpc::ServiceDesc& EchoServiceDesc() {
  static const rpc::ServiceDesc* desc = [] {
    auto* d = new rpc::ServiceDesc();
    d->filename = "bench/rpc_echo.proto";
    d->service_name = "Echo";
    d->full_name = "halvane.bench.Echo";
    d->streams = std::vector<rpc::StreamDesc>(1);
    rpc::StreamDesc& sd = d->streams[0];
    sd.stream_name = "Echo";
    sd.package_name = "halvane.bench";
    sd.client_message_type = &EchoMessage::default_instance();
    sd.server_message_type = &EchoMessage::default_instance();
    sd.token_unit = "BYTE";
    sd.client_initial_tokens = kInhouseWindow;
    sd.server_initial_tokens = kInhouseWindow;
    sd.handler = InhouseEcho;
    if (!base::Getenv("RPC_BENCH_ZSTD").empty()) sd.request_format = "ZSTD_COMPRESSED";
    rpc::RegisterServiceDesc(d->service_name, d);
    rpc::RegisterServiceDesc(d->full_name, d);
    return d;
  }();
  return *desc;
}

// The in-house test server with its call dispatch (methods served whatever the security level:
// the connection has none) on a free loopback port, for the rest of the process.
class InhouseEchoServer {
 public:
  InhouseEchoServer() {
    config_.insecureLoopback = true;
    rpc::testing::TestServerConfig serving;
    serving.serve = [this](rpc::conn& c) { rpc::testing::DispatchCalls(c, config_); };
    server_ = std::make_unique<rpc::testing::TestServer>(std::move(serving));
  }
  std::string addr() const { return server_->addr(); }

 private:
  rpc::testing::DispatchConfig config_;
  std::unique_ptr<rpc::testing::TestServer> server_;
};

InhouseEchoServer& InhouseServer() {
  static auto* server = new InhouseEchoServer();
  return *server;
}

// A client stream of the echo method on a client channel of its own (dialled by the backends'
// own dialer: switch request, handshake, options exchange), opened through the client as a stub
// opens it.
class InhouseEchoStream final : public EchoStream {
 public:
  InhouseEchoStream() {
    const std::string addr = InhouseServer().addr();
    rpc::ClientConnOptions o;
    o.target = addr;
    o.addrs = {addr};
    o.protocol = "tcp";
    channel_ = rpc::ClientConn::make(std::move(o));
    client_.ClientInit(channel_, &EchoServiceDesc());
    auto [stream, err] = client_.NewStream(base::Background(), "/Echo.Echo", nullptr, {});
    if (err) std::abort();
    stream_ = std::move(stream);
  }
  ~InhouseEchoStream() override {
    stream_.reset();  // aborts a stream that has not ended
    std::ignore = channel_->Close();
  }

  bool Send(const EchoMessage& m) override { return !stream_->SendProto(m); }
  bool Receive(EchoMessage* m) override { return !stream_->RecvProto(m); }
  std::string Finish() override {
    if (base::Error err = stream_->CloseSend()) return err.message();
    EchoMessage extra;
    const base::Error end = stream_->RecvProto(&extra);
    return base::Is(end, base::kErrEOF) ? std::string() : end ? end.message() : "a message after the last echo";
  }

 private:
  std::shared_ptr<rpc::ClientConn> channel_;
  rpc::Client client_;
  std::shared_ptr<rpc::rpctypes::Stream> stream_;
};

// The steady-state cases open their stream on a channel dialled before the run.
void BM_InhouseEchoBulk(benchmark::State& state) {
  InhouseEchoStream stream;
  RunBulk(state, stream);
}
BENCHMARK(BM_InhouseEchoBulk)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

void BM_InhouseEchoPingPong(benchmark::State& state) {
  InhouseEchoStream stream;
  RunPingPong(state, stream);
}
BENCHMARK(BM_InhouseEchoPingPong)->ArgName("size")->Arg(kSmall)->Arg(kLarge)->UseRealTime();

// A new channel dialled (switch request, handshake, options exchange), a stream opened and its
// first message echoed.
void BM_InhouseEchoSetUp(benchmark::State& state) {
  RunSetUps(state, [] { return std::make_unique<InhouseEchoStream>(); });
}
BENCHMARK(BM_InhouseEchoSetUp)->UseRealTime();

// The framework and the echo service.
void InitInhouse() {
  bench::InitInhouseRpc();
  EchoServiceDesc();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunCountingAllocations(argc, argv, InitInhouse); }
