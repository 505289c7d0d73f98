// The in-house client call path driven as a generated stub drives it: InternalCall with the
// in-house RemoteAttestation description, against the in-house test server on loopback, whose
// call dispatch serves a fake RemoteAttestation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/registry/registry.h"
#include "base/signal/signal.h"
#include "base/status/init.h"
#include "base/status/proto/message_set.pb.h"
#include "base/testutil/child.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"
#include "base/timer/timer.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "offline/external/attest/proto/unused_server_for_test.h"
#include "rpc/binarylog/binarylog_process.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/client/balancer.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_start.h"
#include "rpc/conn/conn.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/records/binarylog/binarylog.h"
#include "rpc/observability/records/binarylog/binarylog_records.pb.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/test_server.h"
#include "rpc/wire/framing.h"

namespace offline::external::attest::proto {
namespace {

using namespace std::chrono_literals;
namespace intercept = rpc::observability::interceptors::intercept;
namespace rpcstatus = rpc::rpcstatus;
namespace rpcstats = rpc::observability::stats::rpcstats;

// Root of the source tree. The binary log test builds the record reader's path and protoc's
// --proto_path from it, so both tools run against the checked-out sources.
const std::string kSource = HALVANE_SOURCE_DIR;

// The full method name as it goes on the wire. The expected messages in StartErrors spell the same
// name out as "/RemoteAttestation.FetchSessionID".
const std::string kFetchSessionID = "/" + std::string(kServiceName) + ".FetchSessionID";

// Answers FetchSessionID with "session-<n>" for its n-th run once `release` is closed, or with
// `fail` when that is set; every other method fails.
class FetchServer final : public UnusedRemoteAttestationServer {
 public:
  // Starts with `release` closed, so a call is answered at once. A test that wants to hold a call
  // assigns a fresh Signal to `release` before it starts the server.
  FetchServer() { release.Close(); }
  base::Signal release;
  base::Signal holding;  // closed once a run waits for `release`
  std::atomic<int> runs{0};
  base::Error fail;

  // Runs on a serving thread. It closes `holding` before it waits, so a test that has seen
  // `holding` closed knows that the request arrived and that the method is running. Both signals
  // are closed more than once over a fixture's life, so Close has to bear repetition.
  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest& req,
                             pb::FetchSessionIDResponse* resp) override {
    holding.Close();
    release.Wait();
    // Checked before `runs` goes up, so a failed run is not counted and takes no session number.
    if (fail) return fail;
    // The serialized request is appended to the id. These tests send an empty request, which
    // serializes to nothing, so the first reply is exactly "session-1"; a request that arrived
    // with content would change the id and fail the comparison.
    resp->set_session_id("session-" + std::to_string(++runs) + req.SerializeAsString());
    return {};
  }
};

// A call option made of a function run before the call.
class Before final : public rpc::CallOption {
 public:
  explicit Before(std::function<void(rpc::Call&)> f) : f_(std::move(f)) {}
  // Returns no error, so the call goes on with whatever `f_` changed in it. An error from here
  // would be a way to fail the call, which these tests do not use.
  base::Error before(rpc::Call& call) const override {
    f_(call);
    return {};
  }
  void after(rpc::Call&) const override {}

 private:
  std::function<void(rpc::Call&)> f_;
};
rpc::CallOptionPtr failFast() {
  return std::make_shared<Before>([](rpc::Call& call) { call.setFailFast(true); });
}

// The frames the server read, in order.
class FrameLog {
 public:
  // Called through the dispatch's `received` hook on serving threads while the test thread reads,
  // hence the lock. The notification wakes await().
  void add(const rpc::RPC_Request& hdr) {
    std::lock_guard lock(mu_);
    frames_.push_back(hdr);
    cv_.notify_all();
  }
  // The frames of `type` so far.
  std::vector<rpc::RPC_Request> of(std::int32_t type) const {
    // The matches are copied out under the lock, so the caller can index the result while further
    // frames come in.
    std::lock_guard lock(mu_);
    std::vector<rpc::RPC_Request> out;
    for (const auto& f : frames_) {
      if (f.type() == type) out.push_back(f);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    frames_.clear();
  }
  // Waits for `n` frames of `type`.
  void await(std::int32_t type, std::size_t n) const {
    // There is no time limit: a frame that never comes shows up as a hanging test. More than `n`
    // frames also end the wait, so a test that needs an exact number counts again with of().
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      std::size_t k = 0;
      for (const auto& f : frames_) k += f.type() == type;
      return k >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<rpc::RPC_Request> frames_;
};

// Addresses handed to a channel when the test says so.
class ManualWatcher final : public rpc::AddrWatcher {
 public:
  void push(std::vector<std::string> addrs) {
    std::lock_guard lock(mu_);
    updates_.push_back({std::move(addrs), {}});
    cv_.notify_all();
  }
  // Ends the watch. The notification is needed because the channel may be blocked in Next() with
  // nothing queued.
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  std::optional<rpc::AddrUpdate> Next() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !updates_.empty(); });
    // Closing wins over queued updates: those not yet taken are dropped, and nullopt tells the
    // channel that no more will follow.
    if (closed_) return std::nullopt;
    rpc::AddrUpdate u = std::move(updates_.front());
    // Updates are taken from the front, so they arrive in the order in which they were pushed.
    updates_.erase(updates_.begin());
    return u;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<rpc::AddrUpdate> updates_;
};

// The hook events each call went through, by call id.
std::mutex hookMu;
// Allocated once and never deleted, so a hook that still runs on another thread while the process
// exits does not touch a destroyed map.
std::map<std::uint64_t, std::vector<int>>* hookEvents = new std::map<std::uint64_t, std::vector<int>>;
// Client and server share this process and so this hook. Both file their events under the same
// call id, from different threads, which is why the map is locked and clientEventsOf has to
// filter.
void recordHook(rpc::hookEvent event, rpc::Call& call, rpc::Payload&) {
  std::lock_guard lock(hookMu);
  (*hookEvents)[call.id].push_back(event);
}
// The client's events of the call: the server in this process reports its own under the same id.
std::vector<int> clientEventsOf(std::uint64_t id) {
  std::lock_guard lock(hookMu);
  std::vector<int> out;
  for (int e : (*hookEvents)[id]) {
    // Client events are numbered up to hookClientFinished; larger values belong to the server and
    // are left out. The order of the remaining events is kept.
    if (e <= rpc::hookClientFinished) out.push_back(e);
  }
  return out;
}

class InhouseCallTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The hook has to be added here and not per test: each further
  // AppendCallHook would record every event one more time, and the exact event list in the first
  // test would no longer match.
  static void SetUpTestSuite() {
    base::status::Init();
    rpcstatus::Init();
    rpc::observability::policy::rpcdefaults::Init();
    rpc::observability::subsetting::subset::Init();
    rpc::observability::subsetting::ambrevel::Init();
    rpc::Init();
    // This is the Init of inhouse.h, found by the enclosing namespace. It files the
    // RemoteAttestation description.
    Init();
    rpc::AppendCallHook(recordHook);
  }

  InhouseCallTest() {
    // The cast matters: the server travels in a std::any, which matches exact types only. Stored
    // as a FetchServer*, it would not be found as the RemoteAttestationServer* that the handlers
    // ask for, and the process would end.
    config.server = static_cast<RemoteAttestationServer*>(&impl);
    // FetchSessionID asks for integrity and privacy, which this plain loopback connection does not
    // give. Without the switch the dispatch answers with an insufficient-security error and does
    // not run the method.
    config.insecureLoopback = true;
    config.received = [this](const rpc::RPC_Request& hdr) { frames.add(hdr); };
  }
  ~InhouseCallTest() override {
    // Comes first so that a run still held, as after the cancel and deadline tests, can return
    // before the server is torn down.
    impl.release.Close();
    // Null when the test has already closed and reset its channel, as the back-off test does after
    // each case.
    if (channel) {
      EXPECT_FALSE(channel->Close());
    }
  }

  // The test server, serving every connection with the dispatch unless `serve` is given.
  void startServer(std::function<void(rpc::conn&)> serve = {}) {
    // The default captures `this` and reads `config` when a connection is served, not when the
    // server is made.
    if (!serve) serve = [this](rpc::conn& c) { rpc::testing::DispatchCalls(c, config); };
    server = std::make_unique<rpc::testing::TestServer>(rpc::testing::TestServerConfig{.serve = std::move(serve)});
  }
  // Call startServer first: the defaults below read the address from `server`. Only a test that
  // sets both the target and the addresses itself can do without a running server.
  void makeChannel(const std::function<void(rpc::ClientConnOptions&)>& set = {}) {
    rpc::ClientConnOptions o;
    if (set) set(o);
    if (o.target.empty()) o.target = server->addr();
    // With a watcher the list stays empty, so the channel learns of a backend only when the test
    // pushes one.
    if (o.addrs.empty() && o.watcher == nullptr) o.addrs = {server->addr()};
    channel = rpc::ClientConn::make(std::move(o));
    // Binds the client to the new channel and to the description in which InternalCall looks up
    // methods. It runs again for each channel that a test makes.
    client.ClientInit(channel, &RemoteAttestationServiceDesc());
  }

  struct Result {
    std::shared_ptr<rpc::Call> call;
    base::Error err;
    pb::FetchSessionIDResponse reply;
  };
  Result fetch(const base::ContextPtr& ctx, rpc::CallOptions options = {}, std::string method = kFetchSessionID) {
    Result r;
    rpc::ClientCallDesc desc;
    desc.MethodName = std::move(method);
    auto req = std::make_unique<pb::FetchSessionIDRequest>();
    desc.Request = std::move(req);
    // The reply is decoded into `r.reply` in place, so `r` has to stay where it is until
    // InternalCall returns.
    desc.Reply = &r.reply;
    desc.CallOptions = std::move(options);
    std::tie(r.call, r.err) = client.InternalCall(ctx, std::move(desc));
    return r;
  }

  // The order of these members matters. They are destroyed from the last to the first, so `server`
  // goes before `frames`, `config` and `impl`, which its serving threads use.
  FetchServer impl;
  rpc::testing::DispatchConfig config;
  FrameLog frames;
  std::unique_ptr<rpc::testing::TestServer> server;
  std::shared_ptr<rpc::ClientConn> channel;
  rpc::Client client;
  base::ContextPtr background = base::Background();
};

TEST_F(InhouseCallTest, AUnaryCallReturnsTheDecodedReplyAfterHookEventsZeroToFour) {
  startServer();
  makeChannel();
  Result r = fetch(background);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.reply.session_id(), "session-1");
  ASSERT_NE(r.call, nullptr);
  EXPECT_FALSE(r.call->Err());
  // Exactly one request frame also shows that nothing was sent twice.
  ASSERT_EQ(frames.of(rpc::RPC_Request::REQUEST).size(), 1u);
  const rpc::RPC_Request sent = frames.of(rpc::RPC_Request::REQUEST)[0];
  // The id and the trace id that the server read are those of the client's call object, which is
  // what lets records of both ends be matched.
  EXPECT_EQ(sent.id(), r.call->id);
  EXPECT_EQ(sent.method(), kFetchSessionID);
  EXPECT_EQ(sent.global_id(), r.call->span.TraceID);
  EXPECT_EQ(clientEventsOf(r.call->id), (std::vector<int>{0, 1, 3, 4}));
  bool sample = false;
  // The default manager belongs to the whole process and can hold keys of other calls, so the test
  // looks for a matching key and does not count them.
  for (const rpcstats::Key& key : rpcstats::DefaultManager().Keys()) {
    sample |= key.StatType == "S" && key.ServiceName == kServiceName && key.Command == "FetchSessionID";
  }
  EXPECT_TRUE(sample);
}

TEST_F(InhouseCallTest, TheCallsBinaryLogRecordsReadBackWithTheRecordReaderAndProtoc) {
  base::testutil::TempDir dir("inhouse_call_binarylog");
  std::filesystem::create_directory(dir.Path("logs"));
  rpc::observability::records::binarylog::SetForTest(false, dir.Path("logs"), false, "");
  rpc::ResetProcessBinaryLogForTest();  // an earlier call in this process may have opened the log elsewhere
  // The switch is process-wide, so it is set back to false below, before the closing assertions
  // can end the test.
  halvane::registry::SetInitializedForTest(true);
  startServer();
  makeChannel();
  Result r = fetch(background);
  ASSERT_FALSE(r.err) << r.err.message();
  // Has to come before the folder is read, so that the records are in the files by then.
  rpc::flushBinaryLog();

  std::vector<std::string> entries;  // the call's RPC_LogEntry texts, as protoc reads them
  for (const auto& f : std::filesystem::directory_iterator(dir.Path("logs"))) {
    // is_regular_file follows links, so a link to a log file would pass it too and its records
    // would be read twice. The second condition leaves links out.
    if (!f.is_regular_file() || f.is_symlink()) continue;
    const std::string dump = dir.Path("dump");
    // Each log file gets an empty dump folder. Otherwise a file with fewer records than the one
    // before would be followed by that file's leftovers.
    std::filesystem::remove_all(dump);
    std::filesystem::create_directory(dump);
    const auto read = base::testutil::RunChild(
        {"/usr/bin/python3", kSource + "/src/rpc/observability/records/recordio/testdata/read_records.py", f.path().string(),
         "--dump", dump});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    // The reader numbers its output from record-0 without gaps, so the first missing name is the
    // end of the file.
    for (int i = 0; std::filesystem::exists(dump + "/record-" + std::to_string(i)); ++i) {
      ::BinaryLogEntry record;
      ASSERT_TRUE(record.ParseFromString(base::testutil::ReadFile(dump + "/record-" + std::to_string(i))));
      // Passes over header records, which describe no call, and records that other calls left in
      // the log.
      if (record.has_header() || record.parentrpcid() != r.call->id) continue;
      // The embedded message goes to protoc on its standard input and comes back as text. The
      // entry is thus checked by a decoder other than the code that wrote it.
      const auto decoded = base::testutil::RunChild(
          {"protoc", "--proto_path=" + kSource + "/src", "--decode=rpc.RPC_LogEntry", "rpc/proto/rpc.proto"}, {}, {},
          record.embeddedmessage());
      ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
      // The server's records of the same call (types 2 and 3) are the dispatch's.
      if (decoded.out.starts_with("type: 0\n") || decoded.out.starts_with("type: 1\n")) entries.push_back(decoded.out);
    }
  }
  halvane::registry::SetInitializedForTest(false);
  rpc::ResetProcessBinaryLogForTest();  // later calls do not write into the removed folder
  // One entry for the request and one for the reply, in that order.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].starts_with("type: 0\n")) << entries[0];
  EXPECT_NE(entries[0].find("method: \"" + kFetchSessionID + "\""), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find("peer_port: " + std::to_string(server->port())), std::string::npos) << entries[0];
  EXPECT_TRUE(entries[1].starts_with("type: 1\n")) << entries[1];
  EXPECT_NE(entries[1].find("session-1"), std::string::npos) << entries[1];
}

TEST_F(InhouseCallTest, StartErrors) {
  startServer();
  std::atomic<int> startHooks{0};
  auto interceptor = std::make_shared<intercept::Interceptor>();
  // Counts how many calls get as far as the start hooks. The null action returned means that the
  // interceptor does nothing further for the call.
  interceptor->ClientStart.push_back([&](const intercept::Params&, intercept::StartCallData&) {
    ++startHooks;
    return intercept::ActionPtr();
  });
  makeChannel([&](rpc::ClientConnOptions& o) { o.interceptor = interceptor; });
  // Describes FetchSessionID with the stream-type field marked as present, which is enough for a
  // call without a stream to be refused.
  rpc::MethodDesc streamingFetch;
  streamingFetch.method_name = "FetchSessionID";
  streamingFetch.optional_fields = rpc::MethodDesc::kHasStreamType;

  const struct {
    std::string name;
    std::string method;
    // Null makes the client look the method up by name in its description; otherwise this
    // description is used instead.
    const rpc::MethodDesc* md;
    rpc::CallOptions options;
    std::string message;
    bool started;  // the start hooks and the finishing steps ran
  } cases[] = {
      {"unknown method", "/" + std::string(kServiceName) + ".NoSuchMethod", nullptr, {},
       "unknown method /RemoteAttestation.NoSuchMethod", false},
      {"requires streaming", kFetchSessionID, &streamingFetch, {},
       "method /RemoteAttestation.FetchSessionID requires streaming", true},
      {"encrypted extensions", kFetchSessionID, nullptr,
       {std::make_shared<Before>(
           [](rpc::Call& call) { call.encrypted_req_ext = std::make_shared<proto2::bridge::MessageSet>(); })},
       "cannot use encrypted extensions on insecure channel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is shared by all cases, so it starts from zero for each.
    startHooks = 0;
    Result r;
    rpc::ClientCallDesc desc;
    desc.MethodName = c.method;
    desc.MethodDesc = c.md;
    desc.Request = std::make_unique<pb::FetchSessionIDRequest>();
    desc.Reply = &r.reply;
    desc.CallOptions = c.options;
    std::tie(r.call, r.err) = client.InternalCall(background, std::move(desc));
    // A call that fails at its start still yields a call object, whose status holds the message.
    // The refused queue in the next test is different: it yields none.
    ASSERT_NE(r.call, nullptr);
    EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kClientError)) << r.err.message();
    EXPECT_EQ(r.call->status.message(), c.message);
    EXPECT_EQ(startHooks.load(), c.started ? 1 : 0);
    EXPECT_EQ(r.call->atomicStarted.load(), 0u);  // no span, no hook event 0
    EXPECT_EQ(r.call->call_context->Err() != base::Error(), c.started);  // finished or not
  }
  // None of the three cases got as far as writing a request.
  EXPECT_TRUE(frames.of(rpc::RPC_Request::REQUEST).empty());
}

TEST_F(InhouseCallTest, ADeliveryQueueIsRefusedForAUnaryMethodAndClosed) {
  startServer();
  makeChannel();
  // Counts its closings, since the client has to close a queue exactly once even when it refuses
  // the call; a reader on the queue would otherwise wait for ever.
  struct Queue final : rpc::LegacyDeliveryQueue {
    bool Offer(std::unique_ptr<google::protobuf::Message>&, const base::Signal&) override { return false; }
    void Close() override { ++closed; }
    int closed = 0;
  };
  // With the switch off, the call is refused before a call object exists. With it on, the call
  // gets further and fails because FetchSessionID is unary. The message checked below shows which
  // of the two happened.
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    rpc::SetAllowLegacyStreamForTest(allowed);
    auto queue = std::make_shared<Queue>();
    rpc::ClientCallDesc desc;
    desc.MethodName = kFetchSessionID;
    desc.Request = std::make_unique<pb::FetchSessionIDRequest>();
    desc.Stream = queue;
    auto [call, err] = client.InternalCall(background, std::move(desc));
    EXPECT_EQ(queue->closed, 1);
    if (allowed) {
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->status.message(), "method /RemoteAttestation.FetchSessionID cannot stream");
    } else {
      EXPECT_EQ(call, nullptr);
      EXPECT_TRUE(err.message().starts_with("rpc: desc.Stream is not allowed for this caller.")) << err.message();
    }
  }
  // The switch is process-wide; later tests expect it to be off.
  rpc::SetAllowLegacyStreamForTest(false);
}

TEST_F(InhouseCallTest, AFailFastCallWithoutABackendFailsAtOnce) {
  // A port that nothing listens on: the dial fails, no backend comes up.
  startServer();
  // Taken before the reset, which frees the server. The setter below fills in both target and
  // addresses, so makeChannel does not touch the null `server`.
  const std::string addr = server->addr();
  server.reset();
  makeChannel([&](rpc::ClientConnOptions& o) {
    o.target = addr;
    o.addrs = {addr};
  });
  // The option is what makes the call fail here. Without it the call would wait for a backend, as
  // the next test shows.
  Result r = fetch(background, {failFast()});
  EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kUnreachable)) << r.err.message();
  EXPECT_EQ(r.call->status.message(), "no connections available");
}

TEST_F(InhouseCallTest, ACallThatIsNotFailFastWaitsForTheServerToComeUp) {
  startServer();
  auto watcher = std::make_shared<ManualWatcher>();
  base::Signal started;
  auto interceptor = std::make_shared<intercept::Interceptor>();
  interceptor->ClientStart.push_back([&](const intercept::Params&, intercept::StartCallData&) {
    // The start hook tells the test that the call has begun. Only then is the address pushed, so
    // the call really starts with no backend known.
    started.Close();
    return intercept::ActionPtr();
  });
  makeChannel([&](rpc::ClientConnOptions& o) {
    o.watcher = watcher;
    o.interceptor = interceptor;
  });
  auto result = std::async(std::launch::async, [&] { return fetch(background); });
  started.Wait();
  EXPECT_EQ(frames.of(rpc::RPC_Request::REQUEST).size(), 0u);
  watcher->push({server->addr()});
  Result r = result.get();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.reply.session_id(), "session-1");
}

TEST_F(InhouseCallTest, TheServerDroppingTheConnectionMakesTheCallResendOnAFreshBackend) {
  std::atomic<int> connections{0};
  startServer([&](rpc::conn& c) {
    // The old value is tested: the first connection sees 0 and is dropped by returning, the second
    // sees 1 and is served.
    if (connections++ == 0) {
      rpc::RPC_Response hdr;  // read the request, then drop the connection unanswered
      rpc::readRPCReq req = rpc::startReadRPC(c, hdr);
      (void)rpc::finishReadRPC(c, hdr, std::move(req.msg), req.n, req.err);
      return;
    }
    rpc::testing::DispatchCalls(c, config);
  });
  makeChannel();
  Result r = fetch(background);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.reply.session_id(), "session-1");
  EXPECT_EQ(connections.load(), 2);
  // One run for two connections: the first request was read by the lambda above and never reached
  // the dispatch.
  EXPECT_EQ(impl.runs.load(), 1);
}

TEST_F(InhouseCallTest, AConnectionFailureNoticeDelaysTheResendByItsBackoff) {
  // The server answers the first connection's request with a notice; the resend, and the redial
  // that it waits for, each wait for the notice's back-off, clamped to [0 s, 300 s]. A negative
  // one asks for nothing: the resend is made at once and waits for the redial, which keeps its
  // normal back-off (at least 100 ms).
  const struct {
    std::chrono::seconds backoff;
    // The delay the test expects. The notice's 5 s is used as it stands, 24 h (86400 s) is cut to
    // 300 s, and -3 s leaves the redial's own minimum of 100 ms.
    base::Duration wait;
    bool delayedResend;
  } cases[] = {{5s, 5s, true}, {-3s, 100ms, false}, {24h, 300s, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backoff.count());
    // The resend waits on the call's clock, the redial on the channel's. Each clock moves only
    // while the other stands and once the wait on it is set, so neither wait can count from a
    // moment the test has already moved past.
    auto callClock = std::make_shared<base::FakeClock>();
    auto channelClock = std::make_shared<base::FakeClock>();
    std::atomic<int> connections{0};
    rpc::ConnectionFailureStatus notice;
    notice.mutable_backoff()->set_seconds(c.backoff.count());
    base::Signal noticeSent;
    startServer([&](rpc::conn& conn) {
      if (connections++ > 0) return rpc::testing::DispatchCalls(conn, config);
      rpc::RPC_Response hdr;
      rpc::readRPCReq req = rpc::startReadRPC(conn, hdr);
      (void)rpc::finishReadRPC(conn, hdr, std::move(req.msg), req.n, req.err);
      (void)rpc::testing::WriteControl(conn, rpc::RPC_Request::CONNECTION_FAILURE_STATUS, notice.SerializeAsString());
      noticeSent.Close();
      // Keeps the connection open, so that the client acts on the notice and not on a dropped
      // connection.
      rpc::RPC_Response rest;
      (void)rpc::startReadRPC(conn, rest);  // until the client closes
    });
    makeChannel([&](rpc::ClientConnOptions& o) { o.clock = channelClock; });
    auto result = std::async(std::launch::async, [&] { return fetch(base::Background(callClock)); });
    noticeSent.Wait();
    // A fiftieth of the delay, but at least 10 ms: 100 ms steps for 5 s, 6 s steps for 300 s, and
    // 10 ms steps for 100 ms, where a fiftieth would be 2 ms.
    const base::Duration step = std::max<base::Duration>(c.wait / 50, 10ms);
    // `frames` is filled by the dispatch, and the first connection does not go through it. The
    // first request is therefore not in the log, and any frame there is the resend.
    auto noRequestYet = [&](const char* clock, base::Duration at) {
      EXPECT_EQ(frames.of(rpc::RPC_Request::REQUEST).size(), 0u) << "after " << at.count() << " ns on the " << clock;
    };
    if (c.delayedResend) {
      // The resend's timer, the only one on the call's clock: the call has taken the closed
      // connection's error, so that connection's health check no longer waits on the channel's
      // clock, and what waits there is the redial's back-off.
      callClock->AwaitWaiters(1);
      channelClock->AwaitWaiters(1);
      // Checks before each step, so for 5 s the last check is at 4.9 s. After the loop the resend
      // is due but still has no backend, because the channel's clock has not moved.
      for (base::Duration at{0}; at < c.wait; at += step) {
        noRequestYet("call's clock", at);
        callClock->Advance(step);
        base::AwaitTimersIdle(*callClock);
      }
    }
    // The channel's clock moves in steps up to the delay, then in small ones while the call is
    // still out: the redial's back-off has jitter, and the connection's health check runs on
    // this clock too.
    base::Duration advanced{0};
    // Below the delay the future is only polled; beyond it, each round gives the call 50 ms of
    // real time to finish. The bound of 500 rounds turns a call that never ends into a failed
    // assertion below: for 5 s that is 50 steps of 100 ms and then up to 450 of 10 ms.
    for (int n = 0; n < 500 && result.wait_for(advanced < c.wait ? 0s : 50ms) != std::future_status::ready; ++n) {
      if (advanced + step <= c.wait) noRequestYet("channel's clock", advanced);
      const base::Duration by = advanced < c.wait ? step : 10ms;
      channelClock->Advance(by);
      advanced += by;
      base::AwaitTimersIdle(*channelClock);
    }
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready) << "no answer after " << advanced.count() << " ns";
    Result r = result.get();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(connections.load(), 2);
    // Reads the count and sets it back to zero for the next case.
    EXPECT_EQ(impl.runs.exchange(0), 1);
    // The channel is closed before its server goes, and everything is reset so that the next case
    // starts anew. A request left in `frames` would look like an early resend there.
    EXPECT_FALSE(channel->Close());
    channel.reset();
    server.reset();
    frames.clear();
  }
}

TEST_F(InhouseCallTest, ACallThatHasReceivedBytesIsNeverResent) {
  startServer();
  makeChannel();
  // A status that the server itself returns. It reaches the client as a response, so the call has
  // received bytes and must end with this error.
  impl.fail = base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kServerError, "try later").Err();
  Result r = fetch(background);
  EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kServerError)) << r.err.message();
  EXPECT_EQ(frames.of(rpc::RPC_Request::REQUEST).size(), 1u);
}

TEST_F(InhouseCallTest, AContextEndedBeforeTheStart) {
  startServer();
  makeChannel();
  // Brings up a backend first, so that the errors below come from the contexts and not from a
  // missing connection. This call's request is the single one counted at the end.
  ASSERT_FALSE(fetch(background).err);  // a backend is up
  auto [cancelled, cancel] = base::WithCancel(background);
  cancel();
  // A negative timeout puts the deadline in the past, so the context has expired before the call
  // starts.
  auto [expired, unused] = base::WithTimeout(background, -1s);
  const struct {
    base::ContextPtr ctx;
    rpcstatus::Code code;
  } cases[] = {{cancelled, rpcstatus::kCancelled}, {expired, rpcstatus::kDeadlineExceeded}};
  for (const auto& c : cases) {
    Result r = fetch(c.ctx);
    EXPECT_TRUE(rpcstatus::IsCode(r.err, c.code)) << r.err.message();
  }
  unused();
  // Neither reached a backend: no request and no cancel request went out.
  EXPECT_EQ(frames.of(rpc::RPC_Request::REQUEST).size(), 1u);
  EXPECT_TRUE(frames.of(rpc::RPC_Request::CANCEL_REQUEST).empty());
}

TEST_F(InhouseCallTest, CancellingTheContextSendsACancelRequestWithTheCallsId) {
  // An open signal in place of the closed one, so the server holds the call. It has to be set
  // before the server starts, since serving threads read it.
  impl.release = base::Signal();
  startServer();
  makeChannel();
  auto [ctx, cancel] = base::WithCancel(background);
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return fetch(ctx); });
  // Makes sure that the request has reached the server; a cancel that came earlier could end the
  // call with nothing to cancel there.
  impl.holding.Wait();
  cancel();
  Result r = result.get();
  EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kCancelled)) << r.err.message();
  // The call returns without waiting for the server, whose method is still held, so the frame may
  // be read only after the result is in. Hence the wait before counting.
  frames.await(rpc::RPC_Request::CANCEL_REQUEST, 1);
  const auto cancels = frames.of(rpc::RPC_Request::CANCEL_REQUEST);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].id(), r.call->id);
}

TEST_F(InhouseCallTest, TheCallsOwnDeadlineEndsItWithDeadlineExceeded) {
  impl.release = base::Signal();
  // Call and channel share this clock, so a single Advance moves whichever of them keeps the
  // deadline.
  auto clock = std::make_shared<base::FakeClock>();
  startServer();
  makeChannel([&](rpc::ClientConnOptions& o) {
    // The only source of a deadline here: the context passed to fetch has none.
    o.timeout = 2s;
    o.clock = clock;
  });
  auto result = std::async(std::launch::async, [&] { return fetch(base::Background(clock)); });
  impl.holding.Wait();
  // Exactly the timeout, and only once the method is running, so the deadline passes while the
  // server holds the call.
  clock->Advance(2s);
  Result r = result.get();
  EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kDeadlineExceeded)) << r.err.message();
  EXPECT_EQ(r.call->status.message(), "");
  frames.await(rpc::RPC_Request::CANCEL_REQUEST, 1);
}

TEST_F(InhouseCallTest, TheInsecureChannelWarningComesOncePer300Seconds) {
  auto clock = std::make_shared<base::FakeClock>();
  rpc::SetInsecureChannelWarningClockForTest(clock);
  startServer();
  makeChannel();
  // FetchSessionID as a description that asks for privacy would describe it.
  rpc::MethodDesc privateFetch;
  privateFetch.method_name = "FetchSessionID";
  privateFetch.argument_type = &pb::FetchSessionIDRequest::default_instance();
  privateFetch.result_type = &pb::FetchSessionIDResponse::default_instance();
  privateFetch.security_level = "PRIVACY_AND_INTEGRITY";
  // Comes after the fields have been set, since it prepares the description from them.
  privateFetch.Init();
  base::testutil::LogCapture logs;
  // The clock stands at 0, 10, 299, 300 and 301 s for the five calls. The first warns, the next
  // two fall within its 300 s, the fourth warns again, and the fifth falls within the new
  // interval.
  for (base::Duration step : {0s, 10s, 289s, 1s, 1s}) {
    clock->Advance(step);
    pb::FetchSessionIDResponse reply;
    rpc::ClientCallDesc desc;
    desc.MethodName = kFetchSessionID;
    desc.MethodDesc = &privateFetch;
    desc.Request = std::make_unique<pb::FetchSessionIDRequest>();
    desc.Reply = &reply;
    auto [call, err] = client.InternalCall(background, std::move(desc));
    ASSERT_FALSE(err) << err.message();
    // The warning does not stop the call: it succeeds without encryption, although the description
    // asks for privacy.
    EXPECT_FALSE(call->encrypted);
  }
  int warnings = 0;
  for (const std::string& line : logs.lines()) {
    warnings += line.starts_with("W") && line.find("using insecure channel for " + kFetchSessionID) != std::string::npos;
  }
  EXPECT_EQ(warnings, 2);  // at 0 s and at 300 s
  // The clock is process-wide, so the test's own is taken out again.
  rpc::SetInsecureChannelWarningClockForTest(nullptr);
}

}  // namespace
}  // namespace offline::external::attest::proto
