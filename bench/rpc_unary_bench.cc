// RemoteAttestation's StateInformation over loopback through gRPC C++, answered by one fake
// appliance: a 32-byte nonce out, an event log of 100 B or 64 KiB and a quote carrying the
// nonce back. One caller, and eight concurrent callers on one channel; and the set-up, from
// nothing to the first answered call on a new channel. Compression is off.
//
// Every call's answer is checked (the log's bytes, the nonce of this very call) before the case
// counts it, so a broken path reports an error instead of a speed. Counters: calls per second,
// response bytes per second, and in the single-caller cases the allocations per call, client and
// server together (both run in this process): `allocs_per_call` from operator new and OpenSSL,
// `heap_blocks_per_call` from every malloc, which also sees gRPC core's C allocations.
//
//   build/bin/rpc_unary_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "alloc_report.h"
#include "base/context.h"
#include "offline/external/attest/proto/channel_arguments.h"
#include "offline/external/attest/proto/client.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/serve_for_test.h"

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
class FakeStateServer final : public proto::RemoteAttestationServer {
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

  base::Error FetchPasscodes(const base::ContextPtr&, const pb::FetchPasscodesRequest&,
                             pb::FetchPasscodesResponse*) override { return Unused(); }
  base::Error AttestationData(const base::ContextPtr&, const pb::AttestationDataRequest&,
                              pb::AttestationDataResponse*) override { return Unused(); }
  base::Error DecryptChallenge(const base::ContextPtr&, const pb::DecryptChallengeRequest&,
                               pb::DecryptChallengeResponse*) override { return Unused(); }
  base::Error SignatureData(const base::ContextPtr&, const pb::SignatureDataRequest&,
                            pb::SignatureDataResponse*) override { return Unused(); }
  base::Error VerifyAppliance(const base::ContextPtr&, const pb::VerifyApplianceRequest&,
                              pb::VerifyApplianceResponse*) override { return Unused(); }
  base::Error SaveReport(const base::ContextPtr&, const pb::SaveReportRequest&,
                         pb::SaveReportResponse*) override { return Unused(); }
  base::Error GetActivationKeyPaths(const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&,
                                    pb::GetActivationKeyPathsResponse*) override { return Unused(); }
  base::Error SaveActivationKeys(const base::ContextPtr&, const pb::SaveActivationKeysRequest&,
                                 pb::SaveActivationKeysResponse*) override { return Unused(); }
  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest&,
                             pb::FetchSessionIDResponse*) override { return Unused(); }
  base::Error GetServerLogs(const base::ContextPtr&, const pb::GetServerLogsRequest&,
                            pb::GetServerLogsResponse*) override { return Unused(); }

 private:
  static base::Error Unused() { return base::Error("not served by the benchmark"); }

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

// The rate counters of a case whose calls each answered `log_size` bytes.
void SetRates(benchmark::State& state, std::size_t log_size) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log_size));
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
  std::string target() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  std::shared_ptr<grpc::Channel> NewChannel() const {
    return grpc::CreateCustomChannel(target(), grpc::InsecureChannelCredentials(), GrpcArguments());
  }

 private:
  FakeStateServer fake_;
  proto::UnimplementedRemoteAttestationServer impl_;
  std::unique_ptr<proto::TestServer> server_;
};

// The appliance of one event-log size and a connected channel to it, made at first use.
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

void BM_GrpcStateInformation(benchmark::State& state) {
  const auto log_size = static_cast<std::size_t>(state.range(0));
  GrpcRig& rig = Grpc(log_size);
  const base::ContextPtr ctx = base::Background();
  Nonces nonces(state.thread_index());
  auto call = [&](const pb::StateInformationRequest& req) { return rig.client->StateInformation(ctx, req); };
  // Warm-up calls, which also prove the path before anything is timed.
  for (int i = 0; i < 4; ++i) {
    if (!CallAndCheck(state, nonces, rig.appliance.log(), call)) return;
  }
  const bench::AllocationSnapshot before;
  for (auto _ : state) {
    if (!CallAndCheck(state, nonces, rig.appliance.log(), call)) break;
  }
  SetRates(state, log_size);
  if (state.threads() == 1) before.Report(state, "call");
}
BENCHMARK(BM_GrpcStateInformation)->ArgName("log")->Arg(kSmallLog)->Arg(kLargeLog)->Threads(1)->Threads(8)->UseRealTime();

// A new channel connected and its first call answered, against a server already listening.
void BM_GrpcSetUp(benchmark::State& state) {
  static auto* appliance = new GrpcAppliance(kSmallLog);
  const base::ContextPtr ctx = base::Background();
  Nonces nonces(0);
  for (auto _ : state) {
    std::shared_ptr<grpc::Channel> channel = appliance->NewChannel();
    std::unique_ptr<proto::RemoteAttestationClient> client =
        proto::NewRemoteAttestationClient(channel, std::string(proto::kFullServiceName));
    const bool ok = CallAndCheck(state, nonces, appliance->log(),
                                 [&](const pb::StateInformationRequest& req) { return client->StateInformation(ctx, req); });
    state.PauseTiming();  // the channel's end is not part of the set-up
    client.reset();
    channel.reset();
    state.ResumeTiming();
    if (!ok) break;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrpcSetUp)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::RunCountingAllocations(argc, argv); }
