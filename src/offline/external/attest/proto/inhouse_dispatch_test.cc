// The in-house RemoteAttestation description served by the test server's call dispatch, with
// request frames written and responses read by the framed connection of the client side: over a
// socket pair, and over a loopback connection that the client's dial made with the test server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/os/socket.h"
#include "base/signal/signal.h"
#include "base/status/init.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "offline/external/attest/proto/inhouse.h"
#include "offline/external/attest/proto/service.h"
#include "offline/external/attest/proto/unused_server_for_test.h"
#include "rpc/client/client_channel.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/errors.h"
#include "rpc/core/server_id.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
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

namespace netconn = cloud::transport::ssa::netconn;
namespace rpcstats = rpc::observability::stats::rpcstats;

// Answers FetchSessionID with "session-<n>" for its n-th run, once `release` is closed; every
// other method fails.
class SessionServer final : public UnusedRemoteAttestationServer {
 public:
  // Open at first, so a run blocks until the test closes it. A test that forgets to do so gets no
  // answer.
  base::Signal release;
  std::atomic<int> runs{0};

  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest&,
                             pb::FetchSessionIDResponse* resp) override {
    release.Wait();
    // Counted after the wait, so `runs` stays 0 while a run is held.
    resp->set_session_id("session-" + std::to_string(++runs));
    return {};
  }
};

// Wraps one end of a socket pair as a framed connection. No handshake takes place, so the two ends
// agree only because the caller gives one the server side and the other the client side.
std::shared_ptr<rpc::conn> DispatchTestConn(base::os::SocketHandle fd, rpc::Side side) {
  rpc::connInit in;
  in.side = side;
  in.socket = netconn::NewSocketConn(fd);
  // The connection offers no security, so whether the dispatch accepts a method that requires it
  // depends on `insecureLoopback` alone.
  in.security = rpc::newNoAuth(rpc::ErrDialWithoutAuthentication().Err(), "");
  return rpc::conn::make(std::move(in));
}

struct Answer {
  rpc::RPC_Response header;
  std::string payload;
};

// Writes a FetchSessionID request frame on the client's connection `c`.
void WriteFetchSessionID(rpc::conn& c, std::uint64_t id, bool suppressDups) {
  rpc::RPC_Request hdr;
  hdr.set_type(rpc::RPC_Request::REQUEST);
  hdr.set_id(id);
  hdr.set_method(std::string("/") + std::string(kServiceName) + ".FetchSessionID");
  // The field is left absent, not set to false, when duplicates are not to be suppressed.
  if (suppressDups) hdr.set_suppress_dups(true);
  const pb::FetchSessionIDRequest req;
  rpc::MessagePtr m = rpc::msgalloc(0);
  const rpc::writeRPCResp res = rpc::writeRPC(&c, nullptr, *m, &hdr, &req, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(res.st.ok()) << res.String();
}

// Reads the next response frame on the client's connection `c`.
Answer ReadAnswer(rpc::conn& c) {
  rpc::RPC_Response hdr;
  // Reading takes two steps: the first fills the header, the second takes over the partly read
  // message and any error and completes it.
  rpc::readRPCReq req = rpc::startReadRPC(c, hdr);
  auto msg = rpc::finishReadRPC(c, hdr, std::move(req.msg), req.n, req.err);
  EXPECT_TRUE(msg.has_value()) << msg.error().message();
  // The expectation above does not stop the function, so a failed read has to leave here before
  // the message is used. The caller gets an empty answer and fails its own checks.
  if (!msg) return {};
  // The payload is copied into a string because the message that holds it goes away on return.
  return {hdr, std::string(base::AsString((*msg)->pay))};
}

// A server connection served by the dispatch on a task of its own, and the client's end.
class DispatchRig {
 public:
  explicit DispatchRig(bool insecureLoopback) {
    const auto fds = base::os::SocketPair().value();
    server_ = DispatchTestConn(fds.first, rpc::Side::kServer);
    client_ = DispatchTestConn(fds.second, rpc::Side::kClient);
    config_.server = static_cast<RemoteAttestationServer*>(&impl);
    config_.insecureLoopback = insecureLoopback;
    // Gives the connection an entry in `manager`, from which the security test reads its request
    // count.
    config_.status = manager.NewServerConnStatus(nullptr, "server", "client");
    config_.received = [this](const rpc::RPC_Request&) {
      std::lock_guard lock(mu_);
      ++received_;
      cv_.notify_all();
    };
    // Started last, once the configuration is complete. Starting it in the body also matters
    // because mu_, cv_ and received_, which the hook uses, are declared after serving_ and are not
    // yet built when it is.
    serving_ = std::thread([this] { rpc::testing::DispatchCalls(*server_, config_); });
  }
  // The order avoids a deadlock: the dispatch returns only when its calls have answered, so a held
  // run must be released before the join. The server's end is closed after the thread that reads
  // from it has gone.
  ~DispatchRig() {
    impl.release.Close();
    client_->close();  // the dispatch's read fails and it returns once its calls have answered
    serving_.join();
    server_->close();
  }

  void Request(std::uint64_t id, bool suppressDups) { WriteFetchSessionID(*client_, id, suppressDups); }
  Answer Read() { return ReadAnswer(*client_); }

  // Counts requests read, not answered, so it can return while the method is still held.
  void AwaitReceived(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return received_ >= n; });
  }

  SessionServer impl;
  rpcstats::Manager manager;

 private:
  rpc::testing::DispatchConfig config_;
  std::shared_ptr<rpc::conn> server_;
  std::shared_ptr<rpc::conn> client_;
  std::thread serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  int received_ = 0;  // guarded by mu_
};

class InhouseDispatchTest : public ::testing::Test {
 protected:
  // Runs before each test, so every Init called here has to bear being called again in the same
  // process.
  void SetUp() override {
    base::status::Init();
    rpc::rpcstatus::Init();
    rpc::observability::policy::rpcdefaults::Init();
    rpc::observability::subsetting::subset::Init();
    rpc::observability::subsetting::ambrevel::Init();  // the client channel's default subsetter
    rpc::Init();
    Init();
  }
};

TEST_F(InhouseDispatchTest, RequiredSecurityLevelUnlessTheInsecureLoopbackSwitchIsOn) {
  struct Case {
    bool insecureLoopback;
    std::int32_t errorCode;
    std::string sessionID;
  } cases[] = {
      {true, 0, "session-1"},
      {false, static_cast<std::int32_t>(rpc::rpcstatus::kInsufficientSecurity), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insecureLoopback);
    // A new rig for each case starts the run count at 0, so the accepted call is always
    // "session-1".
    DispatchRig rig(c.insecureLoopback);
    rig.impl.release.Close();
    rig.Request(41, false);
    const Answer a = rig.Read();
    EXPECT_EQ(a.header.id(), 41u);
    EXPECT_EQ(a.header.server_id(), rpc::ServerID());
    EXPECT_EQ(a.header.error_code(), c.errorCode);
    pb::FetchSessionIDResponse resp;
    // A refused call's payload parses as well, as a response with no session id; the error is in
    // the header.
    ASSERT_TRUE(resp.ParseFromString(a.payload));
    EXPECT_EQ(resp.session_id(), c.sessionID);
    // The refusal comes before the method is called, so it leaves no run behind.
    EXPECT_EQ(rig.impl.runs, c.insecureLoopback ? 1 : 0);
    if (!c.insecureLoopback) {
      EXPECT_NE(a.header.error_detail().find("requires INTEGRITY_AND_PRIVACY"), std::string::npos)
          << a.header.error_detail();
    }
    const auto snap = rig.manager.snapshotServerConnStatuses();
    ASSERT_EQ(snap.Snaps.size(), 1u);
    // The request is counted in both cases, whether it was run or refused.
    EXPECT_EQ(snap.Snaps[0].RequestStats[0].Count, 1u);
  }
}

TEST_F(InhouseDispatchTest, DuplicateDuringTheFirstExecutionGetsTheStoredResponse) {
  // The duplicate table is the process's: an id of this run's own, so that the test repeats.
  static std::uint64_t nextID = 0xD100;
  const std::uint64_t id = nextID++;
  DispatchRig rig(true);
  rig.Request(id, true);
  rig.Request(id, true);
  rig.AwaitReceived(2);  // both have arrived while the first execution waits
  rig.impl.release.Close();
  const Answer first = rig.Read();
  const Answer second = rig.Read();
  // Two requests with one id give one run, and both answers carry the result of that run.
  EXPECT_EQ(rig.impl.runs, 1);
  for (const Answer* a : {&first, &second}) {
    EXPECT_EQ(a->header.id(), id);
    EXPECT_EQ(a->header.error_code(), 0);
    pb::FetchSessionIDResponse resp;
    ASSERT_TRUE(resp.ParseFromString(a->payload));
    EXPECT_EQ(resp.session_id(), "session-1");
  }
}

TEST_F(InhouseDispatchTest, TheTestServerAnswersAfterTheClientsHandshake) {
  SessionServer impl;
  impl.release.Close();
  rpc::testing::DispatchConfig config;
  config.server = static_cast<RemoteAttestationServer*>(&impl);
  config.insecureLoopback = true;
  // The lambda refers to `config`, and through it to `impl`. Both are declared before the server
  // and so outlive it.
  rpc::testing::TestServer server({.serve = [&](rpc::conn& c) { rpc::testing::DispatchCalls(c, config); }});

  rpc::ClientConnOptions options;
  options.target = server.addr();
  // Does nothing, so the channel makes no connections of its own and the one dialled below is the
  // only one.
  options.dial = [](std::shared_ptr<rpc::netAddrConn>, const rpc::dialPlan&) {};
  std::shared_ptr<rpc::ClientConn> channel = rpc::ClientConn::make(std::move(options));
  std::shared_ptr<rpc::netAddrConn> backend = rpc::netAddrConn::make(*channel, server.addr(), nullptr, nullptr);
  auto c = backend->dial({.timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(c.has_value()) << c.error().message();

  WriteFetchSessionID(**c, 7, false);
  const Answer a = ReadAnswer(**c);
  EXPECT_EQ(a.header.id(), 7u);
  EXPECT_EQ(a.header.server_id(), rpc::ServerID());
  EXPECT_EQ(a.header.protocol_version(), 2);
  EXPECT_EQ(a.header.error_code(), 0);
  pb::FetchSessionIDResponse resp;
  ASSERT_TRUE(resp.ParseFromString(a.payload));
  EXPECT_EQ(resp.session_id(), "session-1");
  (*c)->close();
  // The channel was needed until here, because the backend was made from it. It has to close
  // without an error.
  EXPECT_FALSE(channel->Close());
}

}  // namespace
}  // namespace offline::external::attest::proto
