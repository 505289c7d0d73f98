/*
 * Runs the client dial against scripted loopback peers: a framed test server, a Python HTTP
 * server, a silent server and a closed port. A recording channel supplies a dial function that
 * wraps the real socket, so a test can see its deadline and closing, and it keeps what the
 * connection reports back. Most cases run the handshake alone and compare the failure's text and
 * status code. Two run the whole dial task on a thread of its own and close the backend to end it.
 * Flags, hooks and tables shared by the process are put back or registered only once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/python_server.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/conn_options.h"
#include "rpc/conn/net_dial.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/conn/privacy_boost.h"
#include "rpc/conn/switch_request.h"
#include "rpc/core/errors.h"
#include "rpc/hooks/call_monitors.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/policy/testpoints/testpoints.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/null_channel.h"
#include "rpc/testing/test_protocol.h"
#include "rpc/testing/test_server.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;
namespace testpoints = observability::policy::testpoints;
using base::status::Status;
using std::chrono::milliseconds;

// The socket of a dial, watched: whether it was closed and the last deadline set on it.
struct SocketWatch {
  // Guards the fields below, since a dial thread may write them while the test thread reads.
  std::mutex mu;
  bool closed = false;
  // Empty both before a deadline is set and after it is cleared, so a test must know by other
  // means that a dial got that far.
  std::optional<base::TimePoint> deadline;
  // Counts attempts, including those that fail to connect.
  int dials = 0;
};

// Passes each call to the real socket and records two of them, Close and the common deadline. The
// separate read and write deadlines are forwarded without a record.
class WatchedConn final : public netconn::Conn {
 public:
  WatchedConn(std::unique_ptr<netconn::Conn> inner, std::shared_ptr<SocketWatch> w)
      : inner_(std::move(inner)), w_(std::move(w)) {}
  netconn::IoResult Read(std::span<std::uint8_t> b) override { return inner_->Read(b); }
  netconn::IoResult Write(base::ByteView d) override { return inner_->Write(d); }
  // The flag is set before the inner close and under the lock, so whoever sees it true knows that
  // the close has at least begun.
  base::Error Close() override {
    std::lock_guard lock(w_->mu);
    w_->closed = true;
    return inner_->Close();
  }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  base::os::SocketHandle Fd() const override { return inner_->Fd(); }
  base::Error SetDeadline(std::optional<base::TimePoint> t) override {
    std::lock_guard lock(w_->mu);
    w_->deadline = t;
    return inner_->SetDeadline(t);
  }
  base::Error SetReadDeadline(std::optional<base::TimePoint> t) override { return inner_->SetReadDeadline(t); }
  base::Error SetWriteDeadline(std::optional<base::TimePoint> t) override { return inner_->SetWriteDeadline(t); }

 private:
  std::unique_ptr<netconn::Conn> inner_;
  // Shared with the channel, so the record can still be read after the connection and this wrapper
  // are gone.
  std::shared_ptr<SocketWatch> w_;
};

// A client channel that records what its backend connections tell it.
class RecordingChannel final : public testing::NullChannel, public optionsChannel {
 public:
  // The target name; it turns up in the connection's tag and in error texts that name the backend.
  RecordingChannel() : NullChannel("backend.test") {}
  NetDialFunc dialFunc() const override {
    // The lambda holds its own reference to the watch rather than to the channel, so the returned
    // function does not depend on the channel's lifetime.
    auto w = watch;
    return [w](const std::string& net, const std::string& addr, std::uint8_t qos)
               -> base::Result<std::unique_ptr<netconn::Conn>> {
      {
        // Locked only for the count: the dial below may block, and the test must be able to read
        // the record meanwhile.
        std::lock_guard lock(w->mu);
        ++w->dials;
      }
      auto s = netDial(net, addr, qos);
      // The error is passed on unchanged, so dial() can still find the network operation error
      // inside it and hand its address to the connect-error hook.
      if (!s) return std::unexpected(s.error());
      return std::make_unique<WatchedConn>(std::move(*s), w);
    };
  }
  base::Duration requestedFDD() const override { return std::chrono::seconds(20); }
  // Zero, the default, makes the dialer leave the estimator off.
  std::uint64_t maxBdpEstimate() const override { return bdpCeiling; }
  void setNextProtocol(std::string p) override {
    std::lock_guard lock(rec);
    nextProtocol = p;
  }
  // The channel takes the option reports itself; with a null here, refusal notices would not reach
  // `failures`.
  optionsChannel* optionsReports() override { return this; }
  void duck(const netAddrConn*, bool) override {}
  void setOKAD(const netAddrConn*, const std::string&) override {}
  void setConnectionFailureStatus(const std::string& addr, bool flag,
                                  std::shared_ptr<const ConnectionFailureStatus> st) override {
    std::lock_guard lock(rec);
    // Stores a copy of the notice, so the record does not depend on the shared pointer.
    failures.push_back({addr, flag, *st});
  }
  // Called by the dial thread once the connection is installed; it wakes the test thread in
  // awaitUp().
  void up(const netAddrConn* nc) override {
    std::lock_guard lock(rec);
    ups.push_back(nc);
    recCv.notify_all();
  }

  void awaitUp() {
    std::unique_lock lock(rec);
    // The predicate covers an up() that came before the wait as well as a spurious wake-up. There
    // is no timeout.
    recCv.wait(lock, [&] { return !ups.empty(); });
  }

  struct Failure {
    std::string addr;
    bool flag;
    ConnectionFailureStatus status;
  };
  std::shared_ptr<SocketWatch> watch = std::make_shared<SocketWatch>();
  std::uint64_t bdpCeiling = 0;
  // Guards the protocol name, the failures and the list of backends reported up.
  std::mutex rec;
  std::condition_variable recCv;
  std::string nextProtocol;
  std::vector<Failure> failures;
  std::vector<const netAddrConn*> ups;
};

// Takes the callbacks a backend needs at construction and ignores them, as these tests look at the
// channel's side only.
class NoControl final : public ncControl {
 public:
  void handleServerOptions(netAddrConn&, conn&, base::ByteView, bool) override {}
  void connectionFailureHook(conn&, const ConnectionFailureStatus&) override {}
};

// The status an error of the dial carries.
Status StatusOf(const base::Error& err) { return base::status::FromError(err).first; }

class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
  }

  // Replaces `status` each time, so it belongs to the latest backend; a test that dials twice sees
  // the second one's state.
  std::shared_ptr<netAddrConn> Backend(const std::string& addr) {
    status = stats.NewClientConnStatus(addr);
    return netAddrConn::make(cc, addr, status, control);
  }
  // One handshake with `addr`; the framed connection or the failure's status.
  base::Result<std::shared_ptr<conn>> Dial(const std::string& addr, ncDialSettings s = {}) {
    // A zero timeout stands for "not given" and becomes ten seconds, which bounds a handshake that
    // gets stuck. An explicit value, such as 200 ms, is kept.
    if (s.timeout == base::Duration(0)) s.timeout = std::chrono::seconds(10);
    // Kept in the fixture so that the backend outlives this call along with the connection it
    // returned.
    nc = Backend(addr);
    return nc->dial(s);
  }
  // The failure's message, checked to be UNREACHABLE unless `code` says otherwise.
  std::string DialFailure(const std::string& addr, ncDialSettings s = {}, int code = rpcstatus::kUnreachable) {
    auto c = Dial(addr, std::move(s));
    // An unexpected success comes back as text, so the caller's comparison fails with a readable
    // message.
    if (c) return "dial succeeded";
    const Status st = StatusOf(c.error());
    // A wrong code is reported without stopping, so the message is still returned and compared.
    EXPECT_EQ(st.code(), code) << st.String();
    return st.message();
  }

  // Members are destroyed in reverse order, so the channel, declared first, outlives the backend
  // in `nc` that is made with it.
  RecordingChannel cc;
  observability::stats::rpcstats::Manager stats;
  std::shared_ptr<netAddrConn::ClientConnStatus> status;
  std::shared_ptr<NoControl> control = std::make_shared<NoControl>();
  std::shared_ptr<netAddrConn> nc;
};

// A dialled TCP socket sends each frame as it is written: with Nagle's rule a small frame behind
// an unacknowledged one waited for the peer's delayed acknowledgement (a stream of zstd-compressed
// 64 KiB messages went at about 350 a second).
TEST(NetDialTest, TCPSocketsSendWithoutDelay) {
  testing::TestServer server(testing::TestServerConfig{});
  auto c = netDial("tcp", server.addr(), 0);
  ASSERT_TRUE(c) << c.error().message();
  const base::os::SocketResult<int> on = base::os::GetOption((*c)->Fd(), base::os::SocketOption::kNoDelay);
  ASSERT_TRUE(on.has_value());
  // Compared with zero rather than one: a nonzero value means the option is on.
  EXPECT_NE(*on, 0);
}

// With the opt-in flag the client sends 1.9, without it 1.7, and it accepts replies from 1.4 up to
// what it sent. The part after the dot is a whole number, not a decimal fraction: "1.10" is minor
// version 10 and so larger than 1.9.
TEST_F(DialTest, WireVersionsAgainstTheTestServer) {
  const std::string bad = "bad X-Halvane-Rpcprotocolversion: ";
  struct Case {
    std::optional<std::string> reply;
    bool optIn;
    testing::OptionsStep options;
    std::string error;  // empty: the dial succeeds
  };
  const Case cases[] = {
      {"1.9", true, testing::OptionsStep::kSend, ""},
      {"1.7", false, testing::OptionsStep::kSend, ""},
      // At the base version no server options are awaited: a server that sends none still
      // completes the dial.
      {"1.4", true, testing::OptionsStep::kNothing, ""},
      {"1.3", true, testing::OptionsStep::kSend, bad + "\"1.3\" interpreted as 1.3 below minimum of 1.4"},
      {"1.10", true, testing::OptionsStep::kSend, bad + "\"1.10\" interpreted as 1.10 larger than sent version 1.9"},
      {"1.9", false, testing::OptionsStep::kSend, bad + "\"1.9\" interpreted as 1.9 larger than sent version 1.7"},
      {"2.9", true, testing::OptionsStep::kSend, bad + "\"2.9\""},
      {"1.", true, testing::OptionsStep::kSend, bad + "\"1.\""},
      {std::nullopt, true, testing::OptionsStep::kSend, bad + "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.value_or("absent"));
    // Must be set before the dial, which builds the request from it; the old value returns at the
    // end of each round.
    base::testutil::ScopedFlag optIn("rpc_opt_in_client_connection_failure_status", c.optIn ? "true" : "false");
    testing::TestServer server({.answer = {.protocolVersion = c.reply}, .options = c.options});
    if (c.error.empty()) {
      auto dialed = Dial(server.addr());
      ASSERT_TRUE(dialed) << dialed.error().message();
      // Cuts the leading "1.", so "1.9" must give wire protocol 9.
      EXPECT_EQ((*dialed)->wireProtocol, std::stoi(c.reply->substr(2)));
      (*dialed)->close();
    } else {
      EXPECT_EQ(DialFailure(server.addr()), c.error);
    }
    // Waits for the server's side of the handshake, because its request list is filled on another
    // thread.
    server.AwaitHandshakes(1);
    ASSERT_EQ(server.Requests().size(), 1u);
    // Index 0 is the request line, so index 1 is the first header.
    EXPECT_EQ(server.Requests()[0][1], c.optIn ? "X-Halvane-RpcProtocolVersion: 1.9" : "X-Halvane-RpcProtocolVersion: 1.7");
  }
}

TEST_F(DialTest, ThePlainRequestAsAnHTTPServerSeesIt) {
  struct Case {
    std::string answer;
    std::string error;
  };
  // A 101 is refused like the 404 and the 302, even though it is HTTP's own code for switching
  // protocols.
  const Case cases[] = {
      {"404", "server rejected connection: 404 Not Found"},
      {"302", "server rejected connection: 302 Found"},
      {"101", "server rejected connection: 101 Switching Protocols"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh server for each answer, so its log holds exactly the one request of this round.
    auto server = cloud::testing::PythonServer::Start("scripted_server.py", {"--answers", c.answer});
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_EQ(DialFailure("127.0.0.1:" + std::to_string((*server)->port())), c.error);
    const auto log = (*server)->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/___rPc_sWiTcH___");
    EXPECT_EQ(log[0].version, "HTTP/1.0");
    // With no security protocol named, the version is the only header; a header added by default
    // would show up here.
    const std::vector<std::pair<std::string, std::string>> fields = {{"X-Halvane-RpcProtocolVersion", "1.9"}};
    EXPECT_EQ(log[0].headers, fields);
  }
}

TEST_F(DialTest, RepliesThatAreNoSwitch) {
  struct Case {
    std::string name;
    testing::SwitchAnswer answer;
    std::string error;
  };
  // Each row fails at a different point of reading the reply: text that is not HTTP, an end of
  // stream before the first byte, a refusing status, and a head that is too long. The last has a
  // good status, so only its 70,000 bytes of padding, above the limit of 65,536, can fail it.
  const Case cases[] = {
      {"garbage", {.raw = "SSH-2.0-OpenSSH_9.2\r\n"}, "invalid server response: not Dremko, or ancient Dremko"},
      {"no answer", {.none = true}, "reading initial server response: EOF"},
      {"forbidden", {.statusLine = "HTTP/1.0 403 Forbidden"}, "server rejected connection: 403 Forbidden"},
      {"head over 64 KiB",
       {.raw = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(70000, 'p') + "\r\n\r\n"},
       "reading server HTTP response: response head larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server({.answer = c.answer});
    EXPECT_EQ(DialFailure(server.addr()), c.error);
  }
}

TEST_F(DialTest, SilentPeerFailsAtTheDeadlineAndClosedPortIsUnreachable) {
  cloud::testing::SilentServer silent;
  // The TCP connect succeeds here, so the failure comes from the handshake deadline in the read of
  // the reply, about 200 ms later.
  EXPECT_EQ(DialFailure("127.0.0.1:" + std::to_string(silent.port()), {.timeout = milliseconds(200)}),
            "reading initial server response: i/o timeout");

  // Static because the hook stays registered after the test returns; it must not refer to this
  // call's stack.
  static std::mutex mu;
  static std::vector<std::optional<std::string>> hooked;
  static std::once_flag once;
  // Registers the hook once even if the test is repeated in the same process, so one failure is
  // not recorded twice.
  std::call_once(once, [] {
    RegisterConnectErrorHook([](const std::optional<std::string>& a) {
      std::lock_guard lock(mu);
      hooked.push_back(a);
    });
  });
  const std::string closed = "127.0.0.1:" + std::to_string(cloud::testing::ClosedPort());
  // The system's own text for a refused connection: "Connection refused" on Linux.
  const std::string refused =
      base::os::SocketError::Of(base::os::SocketErrc::kConnectionRefused).ToError().message();
  // The message names the operation, the network, the address and the step that failed, followed
  // by the system's own text.
  EXPECT_EQ(DialFailure(closed), "dial tcp " + closed + ": connect: " + refused);
  std::lock_guard lock(mu);
  // Only the refused dial reaches the hook. The silent server accepted its connection, and the
  // hook runs only when the dial function itself fails.
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0], closed);
}

// The 500 arrives after the deadline has been set, so an empty deadline here means that the
// failure path cleared it as well as closing the socket.
TEST_F(DialTest, AFailedDialLeavesNoSocketNorDeadline) {
  testing::TestServer server({.answer = {.statusLine = "HTTP/1.0 500 Internal Server Error"}});
  EXPECT_EQ(DialFailure(server.addr()), "server rejected connection: 500 Internal Server Error");
  std::lock_guard lock(cc.watch->mu);
  EXPECT_TRUE(cc.watch->closed);
  EXPECT_FALSE(cc.watch->deadline.has_value());
}

TEST_F(DialTest, ADelayThatEndsAfterCloseDialsNothing) {
  auto clock = std::make_shared<base::FakeClock>();
  // The address is not contacted; the test checks that the dial function is not even called.
  nc = Backend("127.0.0.1:1");
  std::thread dialer(
      [&] { nc->dialer({.delay = std::chrono::seconds(5), .timeout = std::chrono::seconds(1), .clock = clock}); });
  // Without this the clock could be advanced before the dialer starts to wait, and the dialer
  // would then sit out a delay that nobody ends.
  clock->AwaitWaiters(1);
  nc->close(ErrClientClosing());
  // The close does not cut the delay short, so the clock has to pass it. The dialer then finds the
  // backend closing and returns, which lets join() finish.
  clock->Advance(std::chrono::seconds(5));
  dialer.join();
  std::lock_guard lock(cc.watch->mu);
  EXPECT_EQ(cc.watch->dials, 0);
}

// Follows one dial through to a working connection: handshake with a test security protocol,
// installation, reports to channel and status, then a health check answered by the read loop. The
// checks wait for up() and for the answer first, so the state they read is settled.
TEST_F(DialTest, ADialInstallsTheConnection) {
  base::testutil::LogCapture logs;
  const PrivacyBoostDecision previous = SetPrivacyBoostDecision([](std::string_view ip) { return ip == "127.0.0.1"; });
  testing::ScopedTestProtocol protocol({2, 1});
  // Set before the dial thread starts, which reads it while installing the connection; that
  // thread's start orders the two accesses.
  cc.bdpCeiling = 1 << 20;
  // After the handshake the server asks for a health check: the reader answers it.
  std::promise<std::int32_t> answered;
  testing::TestServer server({.serve = [&answered](conn& c) {
    RPC_Response hdr;
    hdr.set_type(RPC_Request::HEALTH_CHECK_REQUEST);
    MessagePtr m = msgalloc(0);
    m->signed_ = true;
    (void)writeRPC(&c, c.ctx(), *m, &hdr, {}, nullptr, nullptr, 0, nullptr, 0);
    RPC_Request in;
    readRPCReq r = startReadRPC(c, in);
    // A failed read gives -1, which is no request type, so the comparison below fails instead of
    // waiting for ever.
    answered.set_value(r.err ? -1 : in.type());
    (void)startReadRPC(c, in);  // until the client goes
  }});
  nc = Backend(server.addr());
  // The dialer goes on as the read loop after the handshake, so it needs a thread of its own until
  // the backend is closed.
  std::thread dialer([&] { nc->dialer({.timeout = std::chrono::seconds(10), .security = "test"}); });
  // The channel hears of the connection after installation and after the status is set to
  // connected and reachable, so both can be read from here on.
  cc.awaitUp();
  // Blocks until the server has the client's next frame, which shows that the read loop is running
  // and answering.
  EXPECT_EQ(answered.get_future().get(), RPC_Request::HEALTH_CHECK_RESPONSE);

  ASSERT_EQ(cc.ups.size(), 1u);
  EXPECT_EQ(cc.ups[0], nc.get());
  const auto entry = status->snapshot();
  EXPECT_EQ(entry.SockState, "Connected");
  EXPECT_EQ(entry.State, "OK");
  EXPECT_EQ(entry.Raddr, server.addr());
  EXPECT_TRUE(entry.Laddr.starts_with("127.0.0.1:"));
  std::shared_ptr<conn> c = nc->connection();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->auth().Protocol(), "test");
  EXPECT_EQ(c->wireProtocol, 9);
  EXPECT_TRUE(c->tag().starts_with("backend.test @"));
  EXPECT_EQ(cc.nextProtocol, testing::TestProtocolAuth::kNextProtocol);
  ASSERT_NE(c->estimator(), nullptr);
  EXPECT_EQ(c->estimator()->maxBdpEstimate(), 1u << 20);
  EXPECT_TRUE(nc->privacyBoosted());
  {
    std::lock_guard lock(cc.watch->mu);
    EXPECT_FALSE(cc.watch->deadline.has_value());
  }
  // The lines are compared in order. The versions keep the order given to the protocol, 2 before
  // 1, in both the version and the info header.
  const std::vector<std::string> request = {
      "GET /___rPc_sWiTcH___ HTTP/1.0", "X-Halvane-RpcProtocolVersion: 1.9", "X-Halvane-SecurityProtocol: test",
      "X-Halvane-SecurityVersion: 2 1", "X-Halvane-SecurityInfo: test-v2,test-v1"};
  EXPECT_EQ(server.Requests()[0], request);
  EXPECT_EQ(server.ClientOptions().size(), 1u);

  // Ends the read loop on the dial thread; join() would otherwise wait for ever.
  nc->close(ErrClientClosing());
  dialer.join();
  SetPrivacyBoostDecision(previous);
}

TEST_F(DialTest, RefusalsDuringAuthAndOptions) {
  testing::ScopedTestProtocol protocol;
  ConnectionFailureStatus notice;
  notice.mutable_reason()->set_message("too many connections");
  notice.mutable_backoff()->set_seconds(7);
  struct Case {
    std::string name;
    testing::TestServerConfig config;
    std::string security;
    int code;
    std::string error;
    bool toChannel;
  };
  // Refusals in the authentication step end as UNREACHABLE, while those in the options step keep
  // SERVER_ERROR. Only a connection-failure notice is passed to the channel, whichever step it
  // arrives in.
  const Case cases[] = {
      {"notice instead of auth",
       {.auth = testing::AuthStep::kConnectionFailure, .notice = notice},
       "test",
       rpcstatus::kUnreachable,
       "received ConnectionFailureStatus instead of auth packet",
       true},
      {"HTTP reply at auth", {.auth = testing::AuthStep::kHTTPReply}, "test", rpcstatus::kUnreachable,
       "received HTTP response instead of auth packet", false},
      {"undecodable options", {.serverOptions = "\xff\xff\xff"}, "", rpcstatus::kServerError,
       "rpc.netAddrConn(127.0.0.1:%d, backend.test): cannot unmarshal server options: proto: cannot parse invalid "
       "wire-format data",
       false},
      {"notice instead of options",
       {.options = testing::OptionsStep::kConnectionFailure, .notice = notice},
       "",
       rpcstatus::kServerError,
       "received CONNECTION_FAILURE_STATUS while awaiting server options",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel is shared by all rows, so the count below is right only if the list starts
    // empty.
    cc.failures.clear();
    testing::TestServer server(c.config);
    // The port is known only once the server runs, so the row carries "%d" and is filled in here;
    // rows without it are taken as they stand.
    const std::string want = c.error.find("%d") == std::string::npos ? c.error : base::Sprintf(c.error, server.port());
    EXPECT_EQ(DialFailure(server.addr(), {.security = c.security}, c.code), want);
    ASSERT_EQ(cc.failures.size(), c.toChannel ? 1u : 0u);
    if (c.toChannel) {
      EXPECT_EQ(cc.failures[0].addr, server.addr());
      EXPECT_TRUE(cc.failures[0].flag);
      EXPECT_EQ(cc.failures[0].status.reason().message(), "too many connections");
      EXPECT_EQ(cc.failures[0].status.backoff().seconds(), 7);
    }
  }
}

TEST_F(DialTest, TheTestPointOverridesTheTimeout) {
  base::testutil::LogCapture logs;
  testpoints::TestPoint18468511& tp = testpoints::Client18468511();
  // The override is far shorter than the one-hour timeout below, so the dial can fail promptly
  // only if the override is applied.
  tp.SetTimeoutOverride(milliseconds(150));
  cloud::testing::SilentServer silent;
  EXPECT_EQ(DialFailure("127.0.0.1:" + std::to_string(silent.port()), {.timeout = std::chrono::hours(1)}),
            "reading initial server response: i/o timeout");
  // Zero switches the override off. The test point is shared by the process, so later dials would
  // otherwise get 150 ms.
  tp.SetTimeoutOverride(base::Duration(0));
  const std::vector<base::Duration> stored = {std::chrono::hours(1)};
  // The stored value is the caller's hour, not the override that took its place.
  EXPECT_EQ(tp.StoredTimeouts(), stored);
  bool logged = false;
  for (const auto& l : logs.lines()) logged |= l.find("client handshakeTimeout = 150ms") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(DialTest, SecurityVersionsAdvertised) {
  // A reference to the live tables, not a copy: the entries added below are seen by the functions
  // under test, and the saved copy is put back at the end.
  SecurityTables& t = internal::securityTablesForTest();
  const SecurityTables saved = t;
  // The first two functions can be null because no handshake is run here; only the third, which
  // returns true, is given.
  const SecurityFuncs enabled{nullptr, nullptr, [] { return true; }};
  t.versions["quev"] = {1, 2};
  t.registry[{"quev", 1}] = enabled;
  t.registry[{"quev", 2}] = enabled;
  t.versions["other"] = {1, 3};
  t.registry[{"other", 1}] = enabled;
  t.registry[{"other", 3}] = enabled;
  // Version 1 of this protocol is left out unless its flag is on, so {1, 2} gives "2" here and "1
  // 2" in the block below. Another protocol's version 1 is not held back, and an unknown name
  // gives an empty header value.
  EXPECT_EQ(securityVersionHeader("quev"), "2");
  EXPECT_EQ(securityVersionHeader("other"), "1 3");
  EXPECT_EQ(securityVersionHeader("unknown"), "");
  {
    base::testutil::ScopedFlag quev1("rpc_client_enable_quev1", "true");
    EXPECT_EQ(securityVersionHeader("quev"), "1 2");
  }
  t = saved;
}

}  // namespace
}  // namespace rpc
