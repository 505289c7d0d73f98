/*
 * Times one unary StateInformation call on a connection the benchmark drives itself: the calling
 * thread writes the request frame, then reads and parses the response, while a test server in the
 * same process answers from a fake implementation. The client channel only serves to make the
 * backend that dials this connection. Calls run strictly one after another, so the next response
 * read belongs to the request just written. Setup comes before the allocation snapshot, which
 * makes the reported figures per-call costs.
 */
#include <benchmark/benchmark.h>
#include "alloc_report.h"
#include "base/status/init.h"
#include "base/flag/flag.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "rpc/client_channel.h"
#include "rpc/conn.h"
#include "rpc/framing.h"
#include "rpc/init.h"
#include "rpc/netaddrconn.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/test_server.h"
namespace proto = offline::external::attest::proto;
namespace pb = proto::pb;
namespace {
// StateInformation is the one method the benchmark calls and the only one that fills a response.
// The others exist to satisfy the server interface and return an empty error, which means success.
class Fake final : public proto::RemoteAttestationServer {
 public:
  // Fixed at 100 bytes so that each response has the same size.
  std::string log_ = std::string(100, 'x');
  base::Error StateInformation(const base::ContextPtr&, const pb::StateInformationRequest& req, pb::StateInformationResponse* resp) override {
    // Returning the nonce as quote data lets the client check that its request reached this
    // handler and came back intact.
    resp->set_event_log(log_); resp->add_quotes()->set_data(req.nonce()); return {}; }
  base::Error FetchPasscodes(const base::ContextPtr&, const pb::FetchPasscodesRequest&, pb::FetchPasscodesResponse*) override { return {}; }
  base::Error AttestationData(const base::ContextPtr&, const pb::AttestationDataRequest&, pb::AttestationDataResponse*) override { return {}; }
  base::Error DecryptChallenge(const base::ContextPtr&, const pb::DecryptChallengeRequest&, pb::DecryptChallengeResponse*) override { return {}; }
  base::Error SignatureData(const base::ContextPtr&, const pb::SignatureDataRequest&, pb::SignatureDataResponse*) override { return {}; }
  base::Error VerifyAppliance(const base::ContextPtr&, const pb::VerifyApplianceRequest&, pb::VerifyApplianceResponse*) override { return {}; }
  base::Error SaveReport(const base::ContextPtr&, const pb::SaveReportRequest&, pb::SaveReportResponse*) override { return {}; }
  base::Error GetActivationKeyPaths(const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&, pb::GetActivationKeyPathsResponse*) override { return {}; }
  base::Error SaveActivationKeys(const base::ContextPtr&, const pb::SaveActivationKeysRequest&, pb::SaveActivationKeysResponse*) override { return {}; }
  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest&, pb::FetchSessionIDResponse*) override { return {}; }
  base::Error GetServerLogs(const base::ContextPtr&, const pb::GetServerLogsRequest&, pb::GetServerLogsResponse*) override { return {}; }
};
void BM_Raw(benchmark::State& state) {
  base::status::Init(); rpc::rpcstatus::Init(); rpc::observability::policy::rpcdefaults::Init();
  rpc::observability::subsetting::subset::Init(); rpc::observability::subsetting::ambrevel::Init(); rpc::Init(); proto::Init();
  // The mere presence of NOBINLOG turns the flag off, even when its value is empty. A flag that
  // cannot be set ends the process, so a run never reports figures for the wrong setting.
  if (getenv("NOBINLOG")) if (base::flag::Set("rpc_binarylog", "false")) std::abort();
  // The benchmark library may enter this function several times while it settles the iteration
  // count. The statics are built once and shared by those entries, and the server is never
  // deleted, so what its handler refers to must live as long as the process.
  static Fake impl;
  static rpc::testing::DispatchConfig config;
  config.server = static_cast<proto::RemoteAttestationServer*>(&impl);
  config.insecureLoopback = true;
  static auto* server = new rpc::testing::TestServer({.serve = [&](rpc::conn& c) { rpc::testing::DispatchCalls(c, config); }});
  rpc::ClientConnOptions options;
  options.target = server->addr();
  // The dial hook does nothing, since the measured connection is opened explicitly by the backend
  // below.
  options.dial = [](std::shared_ptr<rpc::netAddrConn>, const rpc::dialPlan&) {};
  std::shared_ptr<rpc::ClientConn> channel = rpc::ClientConn::make(std::move(options));
  std::shared_ptr<rpc::netAddrConn> backend = rpc::netAddrConn::make(*channel, server->addr(), nullptr, nullptr);
  auto c = backend->dial({.timeout = std::chrono::seconds(10)});
  if (!c) std::abort();
  pb::StateInformationRequest req; req.set_nonce(std::string(32, 'n'));
  std::uint64_t id = 1;
  // Taken once the server and the connection are up, so their allocations stay out of the per-call
  // figure.
  const bench::AllocationSnapshot before;
  for (auto _ : state) {
    rpc::RPC_Request hdr;
    hdr.set_type(rpc::RPC_Request::REQUEST);
    hdr.set_id(id++);
    hdr.set_method("/RemoteAttestation.StateInformation");
    rpc::MessagePtr m = rpc::msgalloc(0);
    auto res = rpc::writeRPC(c->get(), nullptr, *m, &hdr, &req, nullptr, nullptr, 0, nullptr, 0);
    if (!res.st.ok()) std::abort();
    rpc::RPC_Response rh;
    rpc::readRPCReq rr = rpc::startReadRPC(**c, rh);
    // The second half of the read takes over the message, count and error left by the first, so
    // the two must run in this order on the same header.
    auto msg = rpc::finishReadRPC(**c, rh, std::move(rr.msg), rr.n, rr.err);
    // SkipWithError does not leave the loop by itself, hence the break; the connection and the
    // channel are still closed below.
    if (!msg || rh.error_code() != 0) { state.SkipWithError("bad"); break; }
    pb::StateInformationResponse resp;
    if (!resp.ParseFromArray((*msg)->pay.data(), (*msg)->pay.size()) || resp.quotes(0).data() != req.nonce()) { state.SkipWithError("bad2"); break; }
  }
  state.SetItemsProcessed(state.iterations());
  before.Report(state, "call");
  (*c)->close();
  std::ignore = channel->Close();
}
// The calling thread mostly waits while the server works, so its CPU time alone would understate a
// call; wall time covers the whole round trip.
BENCHMARK(BM_Raw)->UseRealTime();
}
int main(int argc, char** argv) { return bench::RunCountingAllocations(argc, argv); }
