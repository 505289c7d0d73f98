// RemoteAttestation's StateInformation over loopback, through the in-house RPC framework
// (InternalCall with the built description against its test server) and through gRPC C++ (the
// RemoteAttestation client against the gRPC test server), both answered by one fake appliance:
// a 32-byte nonce out, an event log of 100 B or 64 KiB and a quote carrying the nonce back. One
// caller, and eight concurrent callers on one channel; and the set-up, from nothing to the first
// answered call on a new channel. Compression is off on both; so is the in-house call binary log
// (gRPC logs no calls unless configured), unless DEFAULT_BINARYINFO_GENERATION is set.
//
// Every call's answer is checked (the log's bytes, the nonce of this very call) before the case
// counts it, so a broken path reports an error instead of a speed. Counters: calls per second,
// response bytes per second, and in the single-caller cases the allocations per call, client and
// server together (both run in this process): `allocs_per_call` from operator new and OpenSSL,
// `heap_blocks_per_call` from every malloc, which also sees gRPC core's C allocations.
//
//   build/bin/rpc_unary_bench --benchmark_min_time=0.5
// Both stacks run in one process, one case after another, so a case also pays for what earlier
// ones left running (gRPC's threads among them) and for the machine's drift meanwhile; for a
// side-by-side reading, repeat the cases in a random order and compare their medians:
//   build/bin/rpc_unary_bench --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "alloc_report.h"
#include "base/context.h"
#include "inhouse_rpc_init.h"
#include "offline/external/attest/proto/channel_arguments.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/serve_for_test.h"
#include "offline/external/attest/proto/unused_server_for_test.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/test_server.h"

namespace {

namespace proto = offline::external::attest::proto;
namespace pb = proto::pb;

constexpr std::size_t kNonceSize = 32;
constexpr std::size_t kSmallLog = 100;
constexpr std::size_t kLargeLog = 64 << 10;

std::string EventLog(std::size_t size) {
  std::string log(size, '\0');
  for (std::size_t i = 0; i < size; ++i) log[i] = static_cast<char>('a' + i % 26);
  return log;
}

// The appliance's StateInformation for both servers: the event log given at construction and one
// quote whose data is the request's nonce. Every other method fails. Any thread.
class FakeStateServer final : public proto::UnusedRemoteAttestationServer {
 public:
  explicit FakeStateServer(std::size_t log_size) : log_(EventLog(log_size)) {}

  const std::string& log() const { return log_; }

  base::Error StateInformation(const base::ContextPtr&, const pb::StateInformationRequest& req,
                               pb::StateInformationResponse* resp) override {
    resp->set_event_log(log_);
    resp->add_quotes()->set_data(req.nonce());
    return {};
  }
  // The same answer in gRPC form, for the default gRPC server.
  proto::GrpcMethodHandler<pb::StateInformationRequest, pb::StateInformationResponse> GrpcHandler() {
    return [this](const base::ContextPtr& ctx, const pb::StateInformationRequest& req)
               -> base::Result<pb::StateInformationResponse> {
      pb::StateInformationResponse resp;
      if (base::Error err = StateInformation(ctx, req, &resp)) return base::Fail(err);
      return resp;
    };
  }

 private:
  const std::string log_;
};

// Each caller's requests: a nonce numbered by the caller and its call, rewritten in place.
class Nonces {
 public:
  explicit Nonces(int caller) {
    req_.mutable_nonce()->assign(kNonceSize, '\0');
    const auto c = static_cast<std::uint32_t>(caller);
    std::memcpy(req_.mutable_nonce()->data(), &c, sizeof c);
  }
  const pb::StateInformationRequest& Next() {
    ++count_;
    std::memcpy(req_.mutable_nonce()->data() + 8, &count_, sizeof count_);
    return req_;
  }

 private:
  pb::StateInformationRequest req_;
  std::uint64_t count_ = 0;
};

// Empty when `resp` is the fake's answer to `req`, else what differs.
std::string CheckAnswer(const pb::StateInformationRequest& req, const pb::StateInformationResponse& resp,
                        const std::string& log) {
  if (resp.event_log() != log) return "the event log differs from the fake's";
  if (resp.quotes_size() != 1 || resp.quotes(0).data() != req.nonce()) return "the quote does not carry this call's nonce";
  return {};
}

// One StateInformation call and its check; false (the case skipped with the reason) on failure.
template <class CallFn>
bool CallAndCheck(benchmark::State& state, Nonces& nonces, const std::string& log, CallFn&& call) {
  const pb::StateInformationRequest& req = nonces.Next();
  base::Result<pb::StateInformationResponse> resp = call(req);
  if (!resp) {
    state.SkipWithError(("call failed: " + resp.error().message()).c_str());
    return false;
  }
  if (std::string diff = CheckAnswer(req, *resp, log); !diff.empty()) {
    state.SkipWithError(diff.c_str());
    return false;
  }
  return true;
}

// The steady-state case: warm-up calls that also prove the path before anything is timed, then
// one checked call per iteration; rates, and for a single caller the allocations per call.
template <class CallFn>
void RunCalls(benchmark::State& state, const std::string& log, CallFn&& call) {
  Nonces nonces(state.thread_index());
  for (int i = 0; i < 4; ++i) {
    if (!CallAndCheck(state, nonces, log, call)) return;
  }
  const bench::AllocationSnapshot before;
  for (auto _ : state) {
    if (!CallAndCheck(state, nonces, log, call)) break;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
  if (state.threads() == 1) before.Report(state, "call");
}

// The set-up case: `open` makes a new client (channel included) and returns its call function
// and what ends the client; the first call is timed with it, the end is not.
template <class OpenFn>
void RunSetUps(benchmark::State& state, const std::string& log, OpenFn&& open) {
  Nonces nonces(0);
  for (auto _ : state) {
    auto [call, close] = open();
    const bool ok = CallAndCheck(state, nonces, log, call);
    state.PauseTiming();
    close();
    state.ResumeTiming();
    if (!ok) break;
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- gRPC C++ ----

grpc::ChannelArguments GrpcArguments() {
  grpc::ChannelArguments args = proto::ApplianceChannelArguments();
  // A channel of its own connection: channels with equal arguments otherwise share one from
  // the process-wide pool, and the set-up case would measure no connect after the first.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

// A gRPC server of the fake on a free loopback port, for the rest of the process.
class GrpcAppliance {
 public:
  explicit GrpcAppliance(std::size_t log_size) : fake_(log_size) {
    if (impl_.SetMethodHandler("StateInformation", fake_.GrpcHandler())) std::abort();
    server_ = std::make_unique<proto::TestServer>(&impl_, "127.0.0.1:0");
    if (!server_->serving()) std::abort();
  }
  const std::string& log() const { return fake_.log(); }

  std::shared_ptr<grpc::Channel> NewChannel() const {
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials(),
                                     GrpcArguments());
  }

 private:
  FakeStateServer fake_;
  proto::UnimplementedRemoteAttestationServer impl_;
  std::unique_ptr<proto::TestServer> server_;
};

// The appliance of one event-log size and a connected client of it, made at first use.
struct GrpcRig {
  explicit GrpcRig(std::size_t log_size) : appliance(log_size), channel(appliance.NewChannel()) {
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) std::abort();
    client = proto::NewRemoteAttestationClient(channel, std::string(proto::kFullServiceName));
  }
  GrpcAppliance appliance;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<proto::RemoteAttestationClient> client;
};
GrpcRig& Grpc(std::size_t log_size) {
  static auto* small = new GrpcRig(kSmallLog);
  static auto* large = new GrpcRig(kLargeLog);
  return log_size == kSmallLog ? *small : *large;
}

// gRPC's client answers a new response per call.
auto GrpcCall(proto::RemoteAttestationClient& client) {
  return [&client, ctx = base::Background()](const pb::StateInformationRequest& req) {
    return client.StateInformation(ctx, req);
  };
}

void BM_GrpcStateInformation(benchmark::State& state) {
  GrpcRig& rig = Grpc(static_cast<std::size_t>(state.range(0)));
  RunCalls(state, rig.appliance.log(), GrpcCall(*rig.client));
}
BENCHMARK(BM_GrpcStateInformation)->ArgName("log")->Arg(kSmallLog)->Arg(kLargeLog)->Threads(1)->Threads(8)->UseRealTime();

// A new channel connected and its first call answered, against a server already listening.
void BM_GrpcSetUp(benchmark::State& state) {
  static auto* appliance = new GrpcAppliance(kSmallLog);
  RunSetUps(state, appliance->log(), [&] {
    auto client = std::shared_ptr<proto::RemoteAttestationClient>(
        proto::NewRemoteAttestationClient(appliance->NewChannel(), std::string(proto::kFullServiceName)));
    return std::pair(GrpcCall(*client), [client]() mutable { client.reset(); });
  });
}
BENCHMARK(BM_GrpcSetUp)->UseRealTime();

// ---- in-house ----

// The in-house test server of the fake on a free loopback port, its call dispatch serving
// methods whatever the security level (the connection has none), for the rest of the process.
class InhouseAppliance {
 public:
  explicit InhouseAppliance(std::size_t log_size) : fake_(log_size) {
    config_.server = static_cast<proto::RemoteAttestationServer*>(&fake_);
    config_.insecureLoopback = true;
    rpc::testing::TestServerConfig serving;
    serving.serve = [this](rpc::conn& c) { rpc::testing::DispatchCalls(c, config_); };
    server_ = std::make_unique<rpc::testing::TestServer>(std::move(serving));
  }
  const std::string& log() const { return fake_.log(); }

  // A new channel to the server (it starts dialling at once) and a client of the service on it.
  std::unique_ptr<rpc::Client> NewClient() const {
    rpc::ClientConnOptions o;
    o.target = server_->addr();
    o.addrs = {server_->addr()};
    auto client = std::make_unique<rpc::Client>();
    client->ClientInit(rpc::ClientConn::make(std::move(o)), &proto::RemoteAttestationServiceDesc());
    return client;
  }

 private:
  FakeStateServer fake_;
  rpc::testing::DispatchConfig config_;
  std::unique_ptr<rpc::testing::TestServer> server_;
};

struct InhouseRig {
  explicit InhouseRig(std::size_t log_size) : appliance(log_size), client(appliance.NewClient()) {}
  InhouseAppliance appliance;
  std::unique_ptr<rpc::Client> client;
};
InhouseRig& Inhouse(std::size_t log_size) {
  static auto* small = new InhouseRig(kSmallLog);
  static auto* large = new InhouseRig(kLargeLog);
  return log_size == kSmallLog ? *small : *large;
}

// A call as a generated stub makes it: the request handed over, the response decoded into the
// caller's message (here a new one per call, as gRPC's client answers).
auto InhouseCall(const rpc::Client& client) {
  static const std::string method = "/" + std::string(proto::kServiceName) + "." +
                                    std::string(proto::kMethodNames[proto::kStateInformation]);
  return [&client, ctx = base::Background()](
             const pb::StateInformationRequest& req) -> base::Result<pb::StateInformationResponse> {
    pb::StateInformationResponse reply;
    rpc::ClientCallDesc desc;
    desc.MethodName = method;
    desc.Request = std::make_unique<pb::StateInformationRequest>(req);
    desc.Reply = &reply;
    if (base::Error err = client.InternalCall(ctx, std::move(desc)).second) return base::Fail(err);
    return reply;
  };
}

void BM_InhouseStateInformation(benchmark::State& state) {
  InhouseRig& rig = Inhouse(static_cast<std::size_t>(state.range(0)));
  RunCalls(state, rig.appliance.log(), InhouseCall(*rig.client));
}
BENCHMARK(BM_InhouseStateInformation)->ArgName("log")->Arg(kSmallLog)->Arg(kLargeLog)->Threads(1)->Threads(8)->UseRealTime();

// A new channel dialled (switch request, handshake, options exchange) and its first call
// answered, against a server already listening.
void BM_InhouseSetUp(benchmark::State& state) {
  static auto* appliance = new InhouseAppliance(kSmallLog);
  RunSetUps(state, appliance->log(), [&] {
    std::shared_ptr<rpc::Client> client = appliance->NewClient();
    return std::pair(InhouseCall(*client), [client]() mutable {
      std::ignore = client->Conn->Close();
      client.reset();
    });
  });
}
BENCHMARK(BM_InhouseSetUp)->UseRealTime();

// The framework and the service description.
void InitInhouse() {
  bench::InitInhouseRpc();
  proto::Init();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunCountingAllocations(argc, argv, InitInhouse); }
