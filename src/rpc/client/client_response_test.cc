// The response and finishing steps of a client call against real test servers on loopback: the
// in-house RemoteAttestation fake served by the call dispatch, and a scripted server whose
// answers (headers, payloads and their protection) each test chooses. Calls are prepared as the
// call path leaves them and sent through a channel; the test pops the call's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/testing/fixtures.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_finish.h"
#include "rpc/client/client_intercept.h"
#include "rpc/client/client_response.h"
#include "rpc/client/client_start.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/service_desc.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/proto/security_level.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/test_protocol.h"
#include "rpc/testing/test_server.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/wire_status.h"

namespace rpc::responsetest {
namespace {

namespace intercept = observability::interceptors::intercept;
namespace attest = offline::external::attest::proto;

// Answers FetchSessionID with "session-<n>"; no other method is called.
class SessionServer final : public attest::RemoteAttestationServer {
 public:
  // Raised while serving, hence atomic. The count belongs to this object, so each new server
  // starts again at session-1.
  std::atomic<int> runs{0};
  base::Error FetchSessionID(const base::ContextPtr&, const attest::pb::FetchSessionIDRequest&,
                             attest::pb::FetchSessionIDResponse* resp) override {
    resp->set_session_id("session-" + std::to_string(++runs));
    return {};
  }
// Fills in the interface's other methods with a body that fails, so a call that reaches one by
// mistake ends in an error instead of an empty success.
#define UNUSED_METHOD(M)                                                                             \
  base::Error M(const base::ContextPtr&, const attest::pb::M##Request&, attest::pb::M##Response*) override { \
    return base::Error("unused");                                                                    \
  }
  UNUSED_METHOD(FetchPasscodes)
  UNUSED_METHOD(AttestationData)
  UNUSED_METHOD(DecryptChallenge)
  UNUSED_METHOD(StateInformation)
  UNUSED_METHOD(SignatureData)
  UNUSED_METHOD(VerifyAppliance)
  UNUSED_METHOD(SaveReport)
  UNUSED_METHOD(GetActivationKeyPaths)
  UNUSED_METHOD(SaveActivationKeys)
  UNUSED_METHOD(GetServerLogs)
#undef UNUSED_METHOD
};

// One frame a scripted server sends back: its header (the request's id is filled in), payload
// and protection on a secure connection.
struct Reply {
  RPC_Response hdr;
  std::string payload;
  // Both flags count only on a connection with a security protocol. serve masks them out
  // elsewhere, so tests on plain connections can leave the defaults alone.
  bool sign = true;
  bool encrypt = true;
};

// A server that answers its n-th request with the n-th list of frames of its script.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::vector<Reply>> script) : script_(std::move(script)) {}
  std::string addr() const { return server_.addr(); }

 private:
  // Serves one connection until a read fails. `n` advances with every frame read, so a frame of
  // another type than REQUEST uses up a script entry too, and a request past the script's end gets
  // no answer. `n` starts at 0 for each connection, which therefore plays the script from its
  // first entry.
  void serve(conn& c) {
    const bool secure = !c.auth().Protocol().empty();
    for (std::size_t n = 0;; ++n) {
      RPC_Request req;
      readRPCReq r = startReadRPC(c, req);
      if (r.err || !finishReadRPC(c, req, std::move(r.msg), r.n, r.err)) return;
      if (req.type() != RPC_Request::REQUEST || n >= script_.size()) continue;
      // Copied per frame, because the script is const and the header still needs its type and the
      // id of the request it answers.
      for (Reply reply : script_[n]) {
        reply.hdr.set_type(RPC_Request::REQUEST);
        reply.hdr.set_id(req.id());
        MessagePtr m = msgalloc(0);
        m->signed_ = secure && reply.sign;
        m->encrypted = secure && reply.encrypt;
        (void)writeRPC(&c, c.ctx(), *m, &reply.hdr, base::AsBytes(reply.payload), nullptr, nullptr, 0, nullptr, 0);
      }
    }
  }

  // Declared before server_, whose callback reads it. Members are built in this order and
  // destroyed in reverse, so the script is there for as long as the server runs.
  const std::vector<std::vector<Reply>> script_;
  testing::TestServer server_{{.serve = [this](conn& c) { serve(c); }}};
};

// The client hook events of every call, in order, as the recording monitors see them.
std::mutex eventsMu;
// Guarded by eventsMu. The monitors stay registered for the whole process, so events of every test
// in it land in this one list.
std::vector<std::string> events;

void recordEvent(std::string e) {
  std::lock_guard lock(eventsMu);
  events.push_back(std::move(e));
}

// Swaps in an empty list under the lock, so an event is handed out once and one recorded meanwhile
// is kept for the next caller.
std::vector<std::string> takeEvents() {
  std::lock_guard lock(eventsMu);
  return std::exchange(events, {});
}

// An option that notes its `after` in `log`.
class NotingOption final : public CallOption {
 public:
  // Holds a reference to `log`, which must outlive the option. That reference is also how the
  // const after() can append.
  NotingOption(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  base::Error before(Call&) const override { return {}; }
  void after(Call&) const override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  const std::string name_;
};

class ClientResponseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
    attest::Init();
    // Static, so that a second set-up of the suite in the same process, as with repeated runs,
    // does not register the monitors again and record events twice.
    static bool registered = false;
    if (!registered) {
      RegisterClientRequestMonitor([](const ClientMonitorInfo&) { recordEvent("request sent"); });
      RegisterClientResponseMonitor([](const ClientResponseMonitorInfo&) { recordEvent("response received"); });
      RegisterClientFinishMonitor([](const ClientMonitorInfo& info) { recordEvent("finished " + info.Method); });
      registered = true;
    }
  }
  // Drops what an earlier test left behind, so that takeEvents in the test body returns that
  // test's events alone.
  void SetUp() override { takeEvents(); }
  // A test that closes its channel itself must also reset cc, otherwise it would be closed a
  // second time here. An error from Close fails the test.
  void TearDown() override {
    if (cc) {
      EXPECT_FALSE(cc->Close());
    }
  }

  // Sets cc, from which newCall takes the call's client and params the address, so a test opens
  // its channel before using either.
  void open(const std::string& addr, std::string security = "",
            std::shared_ptr<const intercept::Interceptor> interceptor = nullptr) {
    ClientConnOptions o;
    o.target = addr;
    o.addrs = {addr};
    o.security = security;
    o.interceptor = std::move(interceptor);
    cc = ClientConn::make(std::move(o));  // the default dial, with the channel's security
  }

  // A unary call of `md` (service S, method M) with `reply` to decode into, as the call path
  // leaves it before the send.
  std::shared_ptr<Call> newCall(const MethodDesc& md, std::string service, std::string method,
                                std::unique_ptr<google::protobuf::Message> request,
                                std::unique_ptr<google::protobuf::Message> reply) {
    auto call = std::make_shared<Call>();
    call->client = cc.get();
    call->service = std::move(service);
    call->method_name = std::move(method);
    call->md = &md;
    // Counts up from 0x5E00, so the first call of a test gets 0x5E01. The request header carries
    // the same id, and ScriptedServer echoes it in its answers.
    call->id = ++nextID;
    call->args = std::move(request);
    call->reply = std::move(reply);
    call->req = std::make_unique<RPC_Request>();
    call->req->set_type(RPC_Request::REQUEST);
    call->req->set_id(call->id);
    call->req->set_method(call->Method());
    callClientInit(*call, base::Background());
    return call;
  }
  std::shared_ptr<Call> newCall(const MethodDesc& md) {
    return newCall(md, "S", "M", std::make_unique<RPC_TracedRequest>(), std::make_unique<RPC_TracedRequest>());
  }
  intercept::Params params(const Call& call) const {
    return intercept::Params(0, "", call.service, call.method_name, false, nullptr, cc->Addr());
  }

  // Sends `call` and handles its responses until handleResponse stops waiting or an error event
  // arrives; what handleResponse answered, one entry per response.
  std::vector<bool> run(const std::shared_ptr<Call>& call, base::status::Status* errorEvent = nullptr) {
    // Plays the part of the waiting task. Pop blocks until the next event; a response (kind 1)
    // goes to handleResponse, while another kind ends the loop and hands its status out. A stream
    // whose third message is the last gives {true, true, false}.
    EXPECT_TRUE(cc->sendRPC(call, params(*call)).is_null());
    std::vector<bool> answers;
    for (;;) {
      callEvent ev = call->event_queue.Pop();
      if (ev.kind != 1) {
        if (errorEvent != nullptr) *errorEvent = ev.status;
        break;
      }
      answers.push_back(handleResponse(*call, *ev.nc, ev));
      if (!answers.back()) break;
    }
    // Reached on both ways out of the loop, so the call has been stopped on the channel before the
    // test inspects or finishes it.
    cc->stopRPC(*call);
    return answers;
  }

  std::uint64_t nextID = 0x5E00;
  // Calls made from it keep a pointer to it, and it lasts for the whole test. What one call stores
  // in it, such as a raised security level, is therefore what the next call starts from.
  MethodDesc md;
  std::shared_ptr<ClientConn> cc;
};

const MethodDesc& fetchSessionID() {
  const ServiceDesc& sd = attest::RemoteAttestationServiceDesc();
  auto it = std::find_if(sd.methods.begin(), sd.methods.end(),
                         [](const MethodDesc& m) { return m.method_name == "FetchSessionID"; });
  EXPECT_NE(it, sd.methods.end());
  return *it;
}

TEST_F(ClientResponseTest, UnaryCallAgainstTheRemoteAttestationFake) {
  SessionServer impl;
  testing::DispatchConfig config;
  config.server = static_cast<attest::RemoteAttestationServer*>(&impl);
  config.insecureLoopback = true;
  testing::TestServer server({.serve = [&](conn& c) { testing::DispatchCalls(c, config); }});

  // A receive hook sees the finished call; a second one then turns its success into a failure.
  auto ic = std::make_shared<intercept::Interceptor>();
  std::string seen;
  // Runs only when interceptClientReceive is called at the end of the test, not while the response
  // is handled. It records what it sees before returning its failure, which lets the test tell the
  // state before the change from the state after it.
  ic->ClientReceive.push_back([&](const intercept::Params&, intercept::ReceiveCallData& d) -> intercept::ActionPtr {
    const auto* reply = static_cast<const attest::pb::FetchSessionIDResponse*>(d.GetResp());
    if (reply == nullptr) return std::make_shared<intercept::Action>(base::Error("no reply"), base::Duration(0));
    seen = base::Sprintf("%s id=%x ok=%t", reply->session_id(), d.GetCallInfo()->RequestID, d.GetStatus().ok());
    return std::make_shared<intercept::Action>(base::Error("receive hook says no"), base::Duration(0));
  });
  open(server.addr(), "", ic);

  auto call = newCall(fetchSessionID(), std::string(attest::kServiceName), "FetchSessionID",
                      std::make_unique<attest::pb::FetchSessionIDRequest>(),
                      std::make_unique<attest::pb::FetchSessionIDResponse>());
  // The test enters the call path at the send, so the span that finishing deals with has to be
  // started by hand.
  call->span.Start(nullptr, debug::trace::kSpanClient, "Sent.RemoteAttestation.FetchSessionID");
  call->span_started = true;
  bool watchStopped = false;
  // Assigns and returns true in one expression. finishUsing has to call it, which the check on
  // watchStopped below confirms.
  call->stop_watch_parent = [&] { return watchStopped = true; };
  EXPECT_EQ(run(call), std::vector<bool>{false});
  {
    std::lock_guard lock(call->mu);
    EXPECT_TRUE(call->status.ok()) << call->status.String();
    EXPECT_EQ(static_cast<attest::pb::FetchSessionIDResponse&>(*call->reply).session_id(), "session-1");
    EXPECT_GT(call->server_start.time_since_epoch().count(), 0);
    // wire_in_bytes grew by the frame's whole length and resp_len by its payload alone, so the
    // first must be larger.
    EXPECT_GT(call->wire_in_bytes, call->resp_len);
    EXPECT_FALSE(call->resp.has_id()) << "the response header is reset";
  }

  std::vector<std::string> afters;
  const CallOptions options{std::make_shared<NotingOption>(afters, "first"),
                            std::make_shared<NotingOption>(afters, "second")};
  std::optional<receiveData> data = finishUsing(*call, options);
  // Each step adds one event: the send, the hook run by handleResponse, and finishUsing. Taking
  // the list here also empties it.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"request sent", "response received", "finished FetchSessionID"}));
  EXPECT_EQ(afters, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(watchStopped);
  EXPECT_TRUE(call->call_context->Err()) << "the call's context has ended";
  EXPECT_EQ(call->args, nullptr);
  EXPECT_FALSE(call->req->has_id()) << "the call is cleared";
  // The request has moved from the call into `data`: args is null above, yet the receive hook can
  // still be given the request. The assertion stops the test before `data` is dereferenced.
  ASSERT_TRUE(data.has_value());
  EXPECT_NE(data->request, nullptr);

  // True says that the hook's failure became the call's status. `seen` still reads ok=true because
  // the hook ran before that change, and its plain error comes out with the code CLIENT_ERROR.
  EXPECT_TRUE(interceptClientReceive(*call, *data, params(*call)));
  EXPECT_EQ(seen, base::Sprintf("session-1 id=%x ok=true", call->id));
  EXPECT_EQ(call->Err().message(), "RPC::CLIENT_ERROR: receive hook says no");
  // Once the call has an error, a receive hook's failure changes nothing; nor on a
  // bidirectional call.
  EXPECT_FALSE(interceptClientReceive(*call, *data, params(*call)));
  auto bidi = newCall(md);
  bidi->bidi_streaming = true;
  receiveData empty;
  EXPECT_FALSE(interceptClientReceive(*bidi, empty, params(*bidi)));
  EXPECT_TRUE(bidi->status.is_null());
}

TEST_F(ClientResponseTest, FinishingLogsTheResponseOnTheDebugLogSpan) {
  debug::mireth::mirethspan::Init();
  base::testutil::ScopedFlag allow("trace_span_allow_mireth_tracing", "true");
  debug::mireth::testing::ScopedRecordingAdapter adapter(debug::mireth::clientadapter::kDefaultClient, "sys");
  debug::mireth::mirethspan::SpanOptions options;
  options.Name = "s";
  options.TraceID = 21;
  options.SpanID = 22;
  options.Enable = true;
  auto debugLog = debug::mireth::mirethspan::New(options);
  ASSERT_TRUE(debugLog && *debugLog != nullptr);
  // The masks differ only in bit 0x4000. The call is never sent, so the entries counted below come
  // from finishing alone.
  for (std::uint32_t mask : {0x0001u, 0x4001u}) {
    SCOPED_TRACE(mask);
    // The adapter outlives a round; without this, entries of one mask would be counted for the
    // next.
    adapter->Clear();
    auto call = newCall(md);
    call->span.Mask = mask;
    call->span.SetMirethSpan(*debugLog);
    (void)finishUsing(*call, {});
    // The response and the call's metadata, only when the span asks for its debug log.
    EXPECT_EQ(adapter->Entries().size(), mask == 0x4001u ? 2u : 0u);
  }
}

TEST_F(ClientResponseTest, AResponseMustBeProtectedAsTheCallAsked) {
  testing::ScopedTestProtocol protocol;
  // The boosted call stays signed only, so that its missing signature is what is checked.
  base::testutil::ScopedFlag requested("rpc_send_requested_security_level", "true");
  // The value 9 is the marker for a decoded reply: a reply that was never filled in reads 0.
  RPC_TracedRequest answer;
  answer.set_initiator_id(9);
  struct Case {
    std::string name;
    bool encrypted;  // the call asks for privacy, else for integrity only
    Reply reply;
    std::string want;  // the call's status
  } cases[] = {
      {"encrypted, plain answer", true, {{}, answer.SerializeAsString(), false, false}, "RPC::CLIENT_ERROR: RPC response not encrypted"},
      {"signed, plain answer", false, {{}, answer.SerializeAsString(), false, false},
       "RPC::CLIENT_ERROR: RPC response missing security signature"},
      {"signed, signed answer", false, {{}, answer.SerializeAsString(), true, false}, "OK"},
      {"encrypted, undecodable answer", true, {{}, "\xff\xff", true, true},
       "RPC::CLIENT_ERROR: proto: cannot parse invalid wire-format data"},
  };
  // The server answers by position, so the script lists the cases in the order in which the loop
  // below sends them.
  std::vector<std::vector<Reply>> script;
  for (const Case& c : cases) script.push_back({c.reply});
  ScriptedServer server(script);
  open(server.addr(), testing::TestProtocolAuth::kName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = newCall(md);
    // Set in every case, also with encryption. The first case thus asks for both, and its plain
    // answer is reported as not encrypted because that check comes first.
    call->signed_ = true;
    call->encrypted = c.encrypted;
    EXPECT_EQ(run(call), std::vector<bool>{false});
    std::lock_guard lock(call->mu);
    EXPECT_EQ(call->status.String(), c.want);
    const auto& reply = static_cast<const RPC_TracedRequest&>(*call->reply);
    EXPECT_EQ(reply.initiator_id(), c.want == "OK" ? 9u : 0u) << "decoded only when protected as asked";
  }
}

TEST_F(ClientResponseTest, AServerStreamingCallEndsAtItsFinalResponse) {
  // Builds one stream message. A `final` of nullopt leaves final_response unset, which differs
  // from false on the client. The payload carries 100 plus the sequence number, so number 2 reads
  // 102 and the order of the queue can be checked.
  auto frame = [](std::int64_t seqno, std::optional<bool> final) {
    Reply r;
    r.hdr.set_seqno(seqno);
    if (final) r.hdr.set_final_response(*final);
    RPC_TracedRequest m;
    m.set_initiator_id(100 + static_cast<std::uint64_t>(seqno));
    r.payload = m.SerializeAsString();
    return r;
  };
  // The first stream ends because its third frame has no final_response, the second because its
  // second frame says true. That stream's third frame comes after the end, so only two answers are
  // expected.
  struct Case {
    std::vector<Reply> frames;
    std::vector<bool> answers;
  } cases[] = {
      {{frame(0, false), frame(1, false), frame(2, std::nullopt)}, {true, true, false}},
      {{frame(0, false), frame(1, true), frame(2, false)}, {true, false}},
  };
  std::vector<std::vector<Reply>> script;
  for (const Case& c : cases) script.push_back(c.frames);
  ScriptedServer server(script);
  open(server.addr());
  const RPC_TracedRequest prototype;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.size());
    auto call = newCall(md);
    // The three fields the streaming branch needs: without `inter` the payload would be decoded
    // into the unary reply, and without a queue the decoded message would be dropped.
    call->streaming = true;
    call->inter = &prototype;
    call->stream_queue = std::make_shared<protoMessageQueue>();
    EXPECT_EQ(run(call), c.answers);
    std::lock_guard lock(call->mu);
    EXPECT_TRUE(call->status.ok());
    EXPECT_FALSE(call->streaming);
    EXPECT_EQ(call->num_message_recv, static_cast<std::int64_t>(c.answers.size()));
    // Numbers start at 0, so after three responses the last one seen is 2.
    EXPECT_EQ(call->seqno, static_cast<std::int32_t>(c.answers.size()) - 1);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Pop would block on an empty queue, so the loop takes exactly as many messages as responses
      // were handled.
      auto m = call->stream_queue->Pop();
      EXPECT_EQ(static_cast<RPC_TracedRequest&>(*m).initiator_id(), 100 + i);
    }
  }
}

TEST_F(ClientResponseTest, AResponseTheBackendCannotTakeWaitsForTheClose) {
  RPC_TracedRequest answer;
  answer.set_initiator_id(3);
  const base::status::Status gone(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "gone");
  struct Case {
    std::string name;
    bool closeFirst;  // the backend closes before the response is handled; else the frame is torn
    std::string want;  // the status of the error event the call then gets
  } cases[] = {
      {"backend closing", true, "RPC::UNREACHABLE: gone"},
      {"torn frame", false, "RPC::UNREACHABLE: torn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A script of one request answered by one frame. The frame itself is sound in both cases; the
    // test spoils its handling on the client's side.
    ScriptedServer server({{{{}, answer.SerializeAsString()}}});
    open(server.addr());
    auto call = newCall(md);
    ASSERT_TRUE(cc->sendRPC(call, params(*call)).is_null());
    callEvent ev = call->event_queue.Pop();
    ASSERT_EQ(ev.kind, 1);
    // Both ways lead to the same outcome by different paths. A closed backend makes handleResponse
    // drop the frame before finishing it; an error on the event makes the finishing fail, after
    // which handleResponse closes the backend itself.
    if (c.closeFirst) {
      ev.nc->close(gone);
    } else {
      ev.err = base::Error("torn");
    }
    EXPECT_TRUE(handleResponse(*call, *ev.nc, ev)) << "the call keeps waiting";
    EXPECT_EQ(ev.msg, nullptr) << "the frame went back to its pool";
    // The error event comes from the close, by the test in one case and by handleResponse in the
    // other, and carries the status the backend was closed with.
    callEvent next = call->event_queue.Pop();
    EXPECT_EQ(next.kind, 2);
    EXPECT_EQ(next.status.String(), c.want);
    {
      std::lock_guard lock(call->mu);
      EXPECT_TRUE(call->status.is_null()) << "the dropped response set nothing";
      EXPECT_EQ(static_cast<const RPC_TracedRequest&>(*call->reply).initiator_id(), 0u);
    }
    cc->stopRPC(*call);
    EXPECT_FALSE(cc->Close());
    // Leaves TearDown nothing to close after the last case, and each case opens a channel of its
    // own.
    cc.reset();
  }
}

TEST_F(ClientResponseTest, InsufficientSecurityRaisesTheMethodsLevel) {
  // Builds the one-frame answer of a server that refuses for insufficient security. With nullopt
  // the status has no extension and so names no level.
  auto refusal = [](std::optional<std::int32_t> needed) {
    base::status::Status st(rpcstatus::RPCSpace(), rpcstatus::kInsufficientSecurity, "needs more");
    if (needed) {
      NeedsBetterSecurityLevel ext;
      ext.set_needed_security_level(*needed);
      EXPECT_FALSE(st.SetExtension(NeedsBetterSecurityLevel::descriptor()->FindExtensionByName("message_set_extension"), ext));
    }
    Reply r;
    MarshalStatus(&r.hdr, st, false);
    return std::vector<Reply>{r};
  };
  // The order matters, because the cases share `md` and each starts from the level the one before
  // it left. The first 3 raises the level and logs; the second finds it already there and stays
  // silent; 2 does not lower it; 4 raises it once more.
  struct Case {
    std::optional<std::int32_t> needed;
    SecState level;  // the method's level afterwards
    bool logged;
  } cases[] = {
      {std::nullopt, SecState::kIntegrity, false},  // an unset level reads as INTEGRITY
      {3, SecState::kPrivacyAndIntegrity, true},  // from unset, read as INTEGRITY
      {3, SecState::kPrivacyAndIntegrity, false},
      {2, SecState::kPrivacyAndIntegrity, false},
      {9, SecState::kPrivacyAndIntegrity, false},  // read as NONE
      {4, SecState::kStrongPrivacyAndIntegrity, true},
  };
  std::vector<std::vector<Reply>> script;
  for (const Case& c : cases) script.push_back(refusal(c.needed));
  ScriptedServer server(script);
  open(server.addr());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed.value_or(-1));
    auto call = newCall(md);
    EXPECT_EQ(run(call), std::vector<bool>{false});
    EXPECT_EQ(call->status.code(), rpcstatus::kInsufficientSecurity);
    // Opened after the run, so that it holds only lines logged from finishing onwards.
    base::testutil::LogCapture logs;
    (void)finishUsing(*call, {});
    EXPECT_EQ(md.secState(), c.level);
    const auto lines = logs.lines();
    // Looks for the text anywhere within a line, so whatever the logger puts around it does not
    // matter.
    const bool upgraded = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(base::Sprintf("Upgraded the security level of /S.M to %s (%d) in response to error "
                                  "RPC::CLIENT_ERROR (insufficient security): needs more.  Please rebuild this "
                                  "program with the latest protos.",
                                  SecStateText(c.level), static_cast<int>(c.level))) != std::string::npos;
    });
    EXPECT_EQ(upgraded, c.logged) << ::testing::PrintToString(lines);
  }

  // The next call of the method, on a secure channel, asks for privacy.
  auto next = std::make_shared<Call>();
  ClientConnOptions o;
  o.target = "secure.example";
  o.security = testing::TestProtocolAuth::kName;
  // Dials nothing: startUsing alone decides the protection, so this call needs no server.
  o.dial = [](std::shared_ptr<netAddrConn>, const dialPlan&) {};
  std::shared_ptr<ClientConn> secure = ClientConn::make(std::move(o));
  next->client = secure.get();
  next->service = "S";
  next->method_name = "M";
  // The same descriptor the refusals raised. Nothing here sets `encrypted` by hand, so the check
  // below shows that startUsing took it from the method's level.
  next->md = &md;
  callClientInit(*next, base::Background());
  ASSERT_TRUE(startUsing(*next, std::make_unique<RPC_TracedRequest>(), nullptr, std::make_unique<RPC_TracedRequest>(), {}));
  EXPECT_TRUE(next->encrypted);
  EXPECT_FALSE(secure->Close());
}

}  // namespace
}  // namespace rpc::responsetest
