// The send steps of a client call against a real in-house test server on loopback: the request
// frames as the server reads them (headers decoded by protoc), the refusals before anything is
// written, the outbound access check, the interceptor hooks and the cancel request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/child.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_intercept.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/service_desc.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/aclreg/aclreg.h"
#include "rpc/observability/policy/proxied/proxied.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/test_protocol.h"
#include "rpc/testing/test_server.h"
#include "rpc/wire/framing.h"

namespace rpc::sendtest {
namespace {

namespace intercept = observability::interceptors::intercept;
namespace aclreg = observability::policy::aclreg;
using namespace std::chrono_literals;

// Set by the build to the root of the source tree, where protoc finds the .proto file.
const std::string kSource = HALVANE_SOURCE_DIR;

// What protoc reads of one serialised request header.
std::string DecodeRequestHeader(const std::string& bytes) {
  // The bytes go to protoc as its standard input. Using a separate program checks the header
  // independently of the library that wrote it; if protoc fails, the expectation reports its error
  // output.
  const auto run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + kSource + "/src", "--decode=rpc.RPC_Request", "rpc/proto/rpc.proto"}, {}, {}, bytes);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// A test server that keeps the header of every frame it reads, as bytes and decoded.
class RecordingServer {
 public:
  // `raw` is for protoc, `hdr` for checks on single fields.
  struct Frame {
    std::string raw;
    RPC_Request hdr;
  };

  std::string addr() const { return server_.addr(); }
  // Waits until `n` frames have arrived and returns them all.
  std::vector<Frame> Await(std::size_t n) {
    // `n` counts from the server's creation, not from the last call: after Await(1), the next new
    // frame is awaited with Await(2). The wait has no time limit, so ask only for frames that are
    // sure to come.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return frames_.size() >= n; });
    return frames_;
  }

 private:
  void serve(conn& c) {
    for (;;) {
      RPC_Request hdr;
      readRPCReq r = startReadRPC(c, hdr);
      if (r.err) return;
      auto m = finishReadRPC(c, hdr, std::move(r.msg), r.n, r.err);
      if (!m) return;
      // Taken only after both reads are done, so a waiting connection does not hold up Await. The
      // header bytes are copied because the message ends with this round.
      std::lock_guard lock(mu_);
      frames_.push_back({std::string(base::AsString((*m)->hdr)), hdr});
      cv_.notify_all();
    }
  }

  // The lock, the condition variable and the list come before server_, whose callback uses them:
  // they are built before it can run and destroyed after the server is gone.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;  // guarded by mu_
  testing::TestServer server_{{.serve = [this](conn& c) { serve(c); }}};
};

// An outbound checker that keeps what it was asked and answers `allow`.
class RecordingACL final : public aclreg::OutboundACLInterface {
 public:
  explicit RecordingACL(bool allow) : allow_(allow) {}
  // The interface makes this const, hence the mutable list and lock. Tests read `seen` without the
  // lock, once the send that asked has returned.
  bool IsAllowed(const aclreg::OutboundInfo& info) const override {
    std::lock_guard lock(mu_);
    seen.push_back(info);
    return allow_;
  }
  mutable std::vector<aclreg::OutboundInfo> seen;

 private:
  const bool allow_;
  mutable std::mutex mu_;
};

class ScopedACL {
 public:
  explicit ScopedACL(std::shared_ptr<const aclreg::OutboundACLInterface> acl) { aclreg::SetOutboundACL(std::move(acl)); }
  // Leaves no checker installed rather than the one from before, so after a nested ScopedACL ends
  // the outer one is no longer in force.
  ~ScopedACL() { aclreg::SetOutboundACL(nullptr); }
};

// Never reset; a test notes the value at its start and compares the difference.
std::atomic<int> requestMonitorRuns{0};

class ClientSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
    // Keeps a repeated set-up of the suite from registering the monitor again, which would count a
    // request twice.
    static bool registered = false;
    if (!registered) {
      RegisterClientRequestMonitor([](const ClientMonitorInfo&) { ++requestMonitorRuns; });
      registered = true;
    }
  }
  // Reaches the hooks through params and the outbound checker as ProtoPackageName, where the
  // access test looks for it.
  void SetUp() override { md.package_name = "attest.pkg"; }
  void TearDown() override {
    if (cc) {
      EXPECT_FALSE(cc->Close());
    }
  }

  // A channel to `addr` whose backends are dialled by their own dialer over TCP; `protocol` is
  // what the channel says its backends speak.
  std::shared_ptr<ClientConn> open(const std::string& addr, std::string protocol = "tcp",
                                   std::shared_ptr<const intercept::Interceptor> interceptor = nullptr,
                                   std::string security = "") {
    ClientConnOptions o;
    o.target = addr;
    o.addrs = {addr};
    o.protocol = std::move(protocol);
    o.security = security;
    o.interceptor = std::move(interceptor);
    // Takes `security` by value, since the channel keeps this function after open has returned.
    // Delay and timeout come from the channel's plan.
    o.dial = [security](std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
      ncDialSettings s;
      s.delay = plan.delay;
      s.timeout = plan.timeout;
      s.security = security;
      nc->dialer(s);
    };
    cc = ClientConn::make(std::move(o));
    return cc;
  }

  // A call of /S.M with id `id`, prepared as the call path leaves it before the send; it waits
  // for a backend (not fail-fast) unless `failFast`.
  std::shared_ptr<Call> newCall(std::uint64_t id, bool failFast = false) {
    auto call = std::make_shared<Call>();
    call->client = cc.get();
    call->service = "S";
    call->method_name = "M";
    call->md = &md;
    call->id = id;
    call->fail_fast = failFast;
    call->args = std::make_unique<RPC_TracedRequest>();
    // Puts the id into the payload as well, so the request is never empty and request_len comes
    // out above 0.
    static_cast<RPC_TracedRequest&>(*call->args).set_initiator_id(id);
    call->req = std::make_unique<RPC_Request>();
    call->req->set_type(RPC_Request::REQUEST);
    call->req->set_id(id);
    call->req->set_method("/S.M");
    // Gives the call its context, which the send needs; the null parent means that it derives from
    // no caller's context.
    NewCallContext(*call, nullptr);
    return call;
  }
  // Reads the address from cc, so a channel must be open.
  intercept::Params params() const { return intercept::Params(0, md.package_name, "S", "M", false, nullptr, cc->Addr()); }

  MethodDesc md;
  std::shared_ptr<ClientConn> cc;
};

TEST_F(ClientSendTest, OnlyTheFirstRequestOnAConnectionCarriesTheProtocolVersion) {
  RecordingServer server;
  open(server.addr());
  // Earlier tests have counted too, so only the growth from here is checked.
  const int monitored = requestMonitorRuns;
  auto first = newCall(11);
  auto second = newCall(12, /*failFast=*/true);
  ASSERT_TRUE(cc->sendRPC(first, params()).is_null());
  ASSERT_TRUE(cc->sendRPC(second, params()).is_null());
  // Frames are kept in the order read, and both sends were made one after the other, so frames[0]
  // belongs to call 11 and frames[1] to call 12.
  const auto frames = server.Await(2);
  ASSERT_EQ(frames.size(), 2u);
  const std::string a = DecodeRequestHeader(frames[0].raw), b = DecodeRequestHeader(frames[1].raw);
  EXPECT_NE(a.find("id: 11"), std::string::npos) << a;
  EXPECT_NE(a.find("protocol_version: 3"), std::string::npos) << a;
  EXPECT_NE(b.find("id: 12"), std::string::npos) << b;
  EXPECT_EQ(b.find("protocol_version"), std::string::npos) << b;

  // Both were counted and logged once; the fail-fast call dropped its request, the other keeps
  // it for a resend.
  EXPECT_EQ(requestMonitorRuns - monitored, 2);
  // The lock is taken per call because these fields belong to state the channel may also touch.
  for (const auto& call : {first, second}) {
    std::lock_guard lock(call->mu);
    EXPECT_EQ(call->num_message_send, 1);
    EXPECT_GT(call->request_len, 0);
    EXPECT_EQ(call->wire_out_bytes, call->request_len);
    EXPECT_TRUE(call->request_payload_logged);
    EXPECT_EQ(call->remote_addr, server.addr());
    EXPECT_NE(call->auth_info, nullptr);
  }
  EXPECT_NE(first->args, nullptr);
  EXPECT_EQ(second->args, nullptr);
  cc->stopRPC(*first);
  cc->stopRPC(*second);
}

TEST_F(ClientSendTest, ASecureConnectionUpgradesOnlySignedCallsToPrivacy) {
  testing::ScopedTestProtocol protocol;
  RecordingServer server;
  open(server.addr(), "tcp", nullptr, testing::TestProtocolAuth::kName);
  // A call that asked only for a signature is raised to privacy and marked, and its header allows
  // the payload to be displayed. One that asked for encryption itself goes out encrypted as well,
  // but is not marked.
  struct Case {
    bool signed_, encrypted;
    bool boosted;  // the call is marked as upgraded
    bool displayWhenPrivate;
  } cases[] = {
      {true, false, true, true},
      {true, true, false, false},
  };
  std::uint64_t id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encrypted);
    auto call = newCall(++id);
    call->signed_ = c.signed_;
    call->encrypted = c.encrypted;
    ASSERT_TRUE(cc->sendRPC(call, params()).is_null());
    // The ids are 71 and 72, so this waits for one frame, then two; the last one is the frame of
    // the current call.
    const auto frames = server.Await(id - 70);
    EXPECT_EQ(frames.back().hdr.payload_display_when_private(), c.displayWhenPrivate);
    EXPECT_EQ(frames.back().hdr.sec_header().protection_type(), 1) << "sent encrypted";
    {
      std::lock_guard lock(call->mu);
      EXPECT_EQ(call->privacy_boosted, c.boosted);
      EXPECT_TRUE(call->encrypted);
      if (c.boosted) {
        EXPECT_EQ(call->wire_security_level, SecurityLevel::kPrivacy);
      }
      EXPECT_EQ(call->auth_info->Protocol(), testing::TestProtocolAuth::kName);
    }
    cc->stopRPC(*call);
  }
}

// Where a stream's sender task would write; nothing is sent in these tests.
class NoWire final : public streamWire {
 public:
  // Reports success without writing, so a stream can be built with no connection behind it.
  base::Error writeStreamFrame(const StreamHeader&, const message*) override { return {}; }
  std::shared_ptr<conn> connection() const override { return nullptr; }
};

TEST_F(ClientSendTest, ABidirectionalCallsStreamLearnsItsPeer) {
  RecordingServer server;
  open(server.addr());
  auto call = newCall(81);
  auto stream = std::make_shared<streamImpl>(*call, std::make_unique<NoWire>(), streamConfig{});
  // Before the send the third element, whether the peer is known, is false. The send fills the
  // peer in once the call points to its stream.
  EXPECT_FALSE(std::get<2>(stream->Peer()));
  call->bidi_streaming = true;
  call->bidi_stream = stream.get();
  ASSERT_TRUE(cc->sendRPC(call, params()).is_null());
  const auto [peer, addr, known] = stream->Peer();
  EXPECT_TRUE(known);
  EXPECT_EQ(addr, server.addr());
  cc->stopRPC(*call);
  // The stream was declared after the call and so is destroyed first; without this the call would
  // be left with a dangling pointer.
  call->bidi_stream = nullptr;
}

TEST_F(ClientSendTest, OutboundAccessCheck) {
  // An exempt channel is still checked; the exemption only shows up in what the checker is told.
  // Over "unix" the checker is not asked, so the call goes out although this checker would refuse
  // it.
  struct Case {
    std::string protocol;
    bool allow;
    bool exempt;
    std::string want;  // the refusal's text, or "" when the call goes out
    bool asked;
  } cases[] = {
      {"tcp", true, false, "", true},
      {"tcp", true, true, "", true},
      {"tcp", false, false, "S.M: rpc denied by outboundacl", true},
      {"unix", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol + (c.allow ? " allow" : " refuse") + (c.exempt ? " exempt" : ""));
    auto acl = std::make_shared<RecordingACL>(c.allow);
    ScopedACL scoped(acl);
    RecordingServer server;
    open(server.addr(), c.protocol);
    // Must come before the send, which is when the checker is asked.
    if (c.exempt) cc->ExemptFromOutboundACL(observability::policy::proxied::ClientKey{});
    auto call = newCall(21);
    const base::status::Status st = cc->sendRPC(call, params());
    if (c.want.empty()) {
      EXPECT_TRUE(st.is_null()) << st.String();
    } else {
      EXPECT_EQ(st.space(), rpcstatus::RPCSpace());
      EXPECT_EQ(st.code(), rpcstatus::kDependencyBlocked);
      EXPECT_EQ(st.message(), c.want);
    }
    cc->stopRPC(*call);
    ASSERT_EQ(acl->seen.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      const aclreg::OutboundInfo& info = acl->seen[0];
      EXPECT_EQ(info.Service, "S");
      EXPECT_EQ(info.Method, "M");
      EXPECT_EQ(info.ProtoPackageName, "attest.pkg");
      EXPECT_EQ(info.RemoteAddress, server.addr());
      EXPECT_EQ(info.DialAddr, server.addr());
      EXPECT_EQ(info.protocol, aclreg::Protocol::kInHouseRPC);
      EXPECT_EQ(info.IsExempt, c.exempt);
    }
    // A refused call wrote nothing: the next frame the server reads is the next call's.
    auto next = newCall(22);
    {
      // A null checker lets the follow-up call out. When this scope ends the checker stays null,
      // which does no harm as the case sends nothing more.
      ScopedACL allowAll(nullptr);
      ASSERT_TRUE(cc->sendRPC(next, params()).is_null());
    }
    // A refused first call leaves the follow-up as the only frame, so id 22 comes first; otherwise
    // there are two frames, led by id 21.
    const auto frames = server.Await(c.want.empty() ? 2 : 1);
    EXPECT_EQ(frames[0].hdr.id(), c.want.empty() ? 21u : 22u);
    cc->stopRPC(*next);
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientSendTest, RefusalsBeforeAnythingIsWritten) {
  RecordingServer server;
  open(server.addr());

  // A backend whose dial never ran.
  std::shared_ptr<netAddrConn> undialled = netAddrConn::make(*cc, "127.0.0.1:1", nullptr, nullptr);
  auto call = newCall(31);
  base::status::Status st = undialled->sendRPC(call, params());
  EXPECT_EQ(st.code(), rpcstatus::kServerError);
  EXPECT_EQ(st.message(), "server connection lost");

  // A closing backend answers its closing status.
  const base::status::Status gone(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "gone");
  undialled->close(gone);
  // SameRecord compares the record itself, so an equal status built anew from the same code and
  // text would not do.
  EXPECT_TRUE(undialled->sendRPC(newCall(32), params()).SameRecord(gone));

  // A call cancelled before it is written returns its cancellation.
  auto cancelled = newCall(33);
  const auto why = std::make_shared<const base::status::Status>(rpcstatus::RPCSpace(), rpcstatus::kCancelled, "stop");
  // Stored before the send, which has to notice it ahead of writing. The returned status is the
  // stored record, not a general cancellation.
  cancelled->cancelStatus.store(why);
  EXPECT_TRUE(cc->sendRPC(cancelled, params()).SameRecord(*why));
  cc->stopRPC(*cancelled);
  auto next = newCall(34);
  ASSERT_TRUE(cc->sendRPC(next, params()).is_null());
  // The next call's frame is the first the server read, which proves that the cancelled call wrote
  // nothing.
  EXPECT_EQ(server.Await(1)[0].hdr.id(), 34u);
  cc->stopRPC(*next);
}

TEST_F(ClientSendTest, SendHookFailureIsTheCallsStatusAndNothingIsWritten) {
  const base::status::Status own(rpcstatus::RPCSpace(), rpcstatus::kRateACLLimited, "slow down");
  // An error made from a status keeps its own code; a plain error has none and becomes
  // CLIENT_ERROR.
  struct Case {
    base::Error err;
    rpcstatus::Code code;
    std::string message;
  } cases[] = {
      {own.Err(), rpcstatus::kRateACLLimited, "slow down"},
      {base::Error("no sending today"), rpcstatus::kClientError, "no sending today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingServer server;
    auto ic = std::make_shared<intercept::Interceptor>();
    std::vector<std::string> peers;
    // `err` is copied, while `peers` is captured by reference and must outlive the channel that
    // holds the hook. Closing the channel at the end of each round sees to that.
    ic->ClientSend.push_back([&, err = c.err](const intercept::Params& p, intercept::SendCallData& d) -> intercept::ActionPtr {
      peers.push_back(std::string(p.GetMethod()) + " " + (d.GetRemotePeer() ? "peer" : "none"));
      // Without request message the hook has no action to return, and the send goes ahead. This is
      // how one hook both refuses the first call and lets the second pass.
      if (d.GetRequest() == nullptr) return nullptr;  // the request that follows goes out
      return std::make_shared<intercept::Action>(err, base::Duration(0));
    });
    open(server.addr(), "tcp", ic);
    auto call = newCall(41);
    const base::status::Status st = cc->sendRPC(call, params());
    EXPECT_EQ(st.code(), c.code);
    EXPECT_EQ(st.message(), c.message);
    cc->stopRPC(*call);
    auto next = newCall(42);
    // With its arguments already in serialised form the call has no message to show the hook, so
    // GetRequest returns null and the hook lets it out.
    next->args.reset();
    next->marshaled_args = base::Bytes{0x08, 0x01};
    ASSERT_TRUE(cc->sendRPC(next, params()).is_null());
    EXPECT_EQ(server.Await(1)[0].hdr.id(), 42u);
    // The hook ran for the refused call as well as for the one sent, and knew the peer both times.
    EXPECT_EQ(peers, (std::vector<std::string>{"M peer", "M peer"}));
    cc->stopRPC(*next);
    EXPECT_FALSE(cc->Close());
    cc.reset();
  }
}

TEST_F(ClientSendTest, StartHooksAndInjectedErrors) {
  RecordingServer server;
  auto ic = std::make_shared<intercept::Interceptor>();
  // Does three things the checks below look for: it adds a request extension, reads the call's
  // security statistics and refuses the start. The scope in the error text shows that the
  // statistics set on the call got through to the hook.
  ic->ClientStart.push_back([](const intercept::Params&, intercept::StartCallData& d) -> intercept::ActionPtr {
    ProxyHeader h;
    h.set_proxy_dest("hooked");
    EXPECT_FALSE(d.SetReqExt(ProxyHeader::descriptor()->FindExtensionByName("message_set_extension"), h));
    security::securitystats::Stats stats;
    // The function may be unset; the scope would then stay as a new Stats has it and the message
    // would not show 7.
    if (d.FillSecurityStats) d.FillSecurityStats(stats);
    return std::make_shared<intercept::Action>(base::Error(base::Sprintf("start refused, scope %d", stats.Scope)),
                                               base::Duration(0));
  });
  open(server.addr(), "tcp", ic);
  auto call = newCall(51);
  call->InternalSetSecurityStats(std::make_shared<security::securitystats::Stats>(security::securitystats::Stats{7, 0, 0}));
  // The returned error prints with its space and code in front, while the call's status keeps the
  // bare text in message().
  const base::Error err = interceptClientStart(*call, params());
  EXPECT_EQ(err.message(), "RPC::CLIENT_ERROR: start refused, scope 7");
  EXPECT_EQ(call->status.code(), rpcstatus::kClientError);
  EXPECT_EQ(call->status.message(), "start refused, scope 7");
  ASSERT_NE(call->req_ext, nullptr);
  EXPECT_TRUE(call->req_ext->HasExtension(ProxyHeader::message_set_extension));
  // The hook's action is kept on the call, where later steps can find it.
  EXPECT_NE(call->shared_attachment, nullptr);
  EXPECT_NE(call->shared_attachment->GetClientStartAction(), nullptr);

  // An injected status keeps its own space and code; one of code 0 is no error.
  const base::status::Status app(rpcstatus::AppSpace(), 42, "app says no");
  EXPECT_TRUE(handleInjectedError(*call, app.Err()));
  EXPECT_TRUE(call->status.SameRecord(app));
  // False means that the call goes on: a status of code 0 is a success even when it arrives as an
  // error.
  EXPECT_FALSE(handleInjectedError(*call, base::status::Status(rpcstatus::RPCSpace(), 0, "").Err()));
}

TEST_F(ClientSendTest, CancelRequestGoesOutWhileTheCallIsOnTheBackend) {
  RecordingServer server;
  open(server.addr());
  auto call = newCall(61);
  ASSERT_TRUE(cc->sendRPC(call, params()).is_null());
  EXPECT_EQ(cc->activeCalls(), 1);
  RPC_Request cancel;
  cancel.set_type(RPC_Request::CANCEL_REQUEST);
  cancel.set_id(61);
  // Besides writing the frame, this takes the call off its backend: `nc` is null afterwards and
  // the channel counts no active call.
  cc->sendCancel(*call, call->newMessage(), cancel);
  const auto frames = server.Await(2);
  EXPECT_EQ(frames[1].hdr.type(), RPC_Request::CANCEL_REQUEST);
  EXPECT_EQ(frames[1].hdr.id(), 61u);
  EXPECT_EQ(call->nc, nullptr);
  EXPECT_EQ(cc->activeCalls(), 0);
  // Off its backend, a second cancel sends nothing.
  cc->sendCancel(*call, call->newMessage(), cancel);
  auto next = newCall(62);
  ASSERT_TRUE(cc->sendRPC(next, params()).is_null());
  // The third frame is that of call 62. Had the second cancel been written, it would have taken
  // this place, since frames arrive in the order sent.
  EXPECT_EQ(server.Await(3)[2].hdr.id(), 62u);
  cc->stopRPC(*next);
}

}  // namespace
}  // namespace rpc::sendtest
