/*
 * Drives a framed connection over real socket pairs and loopback TCP and checks its address text,
 * monitor entry, activity times, control frames and bandwidth estimator. A helper wraps a raw
 * handle into a connection; the other end is a second connection, a plain socket, or a handle that
 * is merely held or closed. Calls run on the test thread except where a blocked read is the point.
 * The fixture runs the package initialisers before each test, because the status codes and
 * pre-built headers compared here depend on them. The misuse cases run in child processes, since
 * the expected result is the end of the process.
 */
#include "rpc/conn/conn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/log/init.h"
#include "base/log/verbosity.h"
#include "base/os/socket.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "rpc/conn/auth_frames.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/core/errors.h"
#include "rpc/core/server_id.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/testing/loopback_pair.h"
#include "rpc/wire/frame.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;
namespace netmon = observability::monitor::netmon;
using testing::LoopbackPair;

// Stands in for the dial: builds the init record by hand and skips the handshake. The defaults
// give a client-side connection with the real clock and no authentication; callers pass a fake
// clock or the server side where a test depends on it.
std::shared_ptr<conn> MakeConn(base::os::SocketHandle fd, netmon::Map* monitor, std::shared_ptr<AuthInfo> security = nullptr,
                               std::shared_ptr<const base::Clock> clock = base::RealClock(),
                               Side side = Side::kClient) {
  connInit in;
  in.side = side;
  in.socket = netconn::NewSocketConn(fd);
  // Both addresses are read from the live socket while `in` still holds it; the whole record is
  // moved away on the last line. The remote address must also be set before the security line,
  // which passes it on.
  in.laddr = LocalNetAddr(*in.socket);
  in.raddr = RemoteNetAddr(*in.socket);
  in.tag = "backend @1s";
  in.security = security ? std::move(security) : newNoAuth(ErrDialWithoutAuthentication().Err(), in.raddr.address);
  in.monitor = monitor;
  in.clock = std::move(clock);
  return conn::make(std::move(in));
}

class ConnTest : public ::testing::Test {
 protected:
  // Runs once per test, so each initialiser is called many times in one process and has to
  // tolerate that.
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
  }
};

// The host alone comes back from Addr(), while String() keeps the port: "[2001:db8::1]:443" gives
// "2001:db8::1", without brackets. A unix path has no port to cut and comes back whole, and an
// empty address gives "<nil>".
TEST_F(ConnTest, AddressesAndTextForms) {
  struct Case {
    NetAddr raddr;
    const char* addr;
    const char* text;
  };
  const Case cases[] = {
      {{"tcp", "10.1.2.3:80"}, "10.1.2.3", "rpc.conn(client, 10.1.2.3:80, t)"},
      {{"tcp", "[2001:db8::1]:443"}, "2001:db8::1", "rpc.conn(client, [2001:db8::1]:443, t)"},
      {{"unix", "/run/backend.sock"}, "/run/backend.sock", "rpc.conn(client, /run/backend.sock, t)"},
      {{"", ""}, "<nil>", "rpc.conn(nil)"},
  };
  netmon::Map monitor;
  for (const Case& c : cases) {
    // The pair only supplies a valid handle. The remote address is set by hand and the local one
    // is left unset, so the text forms need no network and no monitor entry appears.
    const auto fds = base::os::SocketPair().value();
    (void)base::os::CloseSocket(fds.second);
    connInit in;
    in.socket = netconn::NewSocketConn(fds.first);
    in.raddr = c.raddr;
    in.tag = "t";
    in.security = newNoAuth(base::Error(), "");
    in.monitor = &monitor;
    auto cn = conn::make(std::move(in));
    EXPECT_EQ(cn->Addr(), c.addr);
    EXPECT_EQ(cn->String(), c.text);
  }
  // A null connection prints the same text as the fourth row's connection with an empty address.
  EXPECT_EQ(connString(nullptr), "rpc.conn(nil)");
  EXPECT_TRUE(monitor.Active().empty());  // no local address on an IP network: no entry
}

TEST_F(ConnTest, UnixSocketPathIsTheWholeAddress) {
  namespace os = base::os;
  base::testutil::TempDir dir("conn_test");
  const std::string path = dir.Path("s");
  const std::optional<os::SocketAddress> a = os::SocketAddress::Local(path);
  ASSERT_TRUE(a);
  const os::SocketHandle l = os::OpenSocket(os::SocketFamily::kLocal, os::SocketType::kStream).value();
  // These socket calls return an error value that is false on success, hence ASSERT_FALSE for the
  // good path.
  ASSERT_FALSE(os::Bind(l, *a));
  // A stream connect on a local socket completes once it is queued in the backlog, so one thread
  // can connect first and accept afterwards.
  ASSERT_FALSE(os::Listen(l, 1));
  const os::SocketHandle c = os::OpenSocket(os::SocketFamily::kLocal, os::SocketType::kStream).value();
  ASSERT_FALSE(os::Connect(c, *a));
  const os::SocketHandle s = os::Accept(l).value();
  (void)os::CloseSocket(l);
  // The name is removed once the two ends are connected. The connection reads its peer address
  // after that, in MakeConn, and must still get the path.
  std::filesystem::remove(path);
  netmon::Map monitor;
  auto cn = MakeConn(c, &monitor);
  EXPECT_EQ(cn->raddr().network, "unix");
  EXPECT_EQ(cn->Addr(), path);
  EXPECT_TRUE(monitor.Active().empty());
  (void)os::CloseSocket(s);
}

TEST_F(ConnTest, TcpConnectionIsMonitoredUntilClosed) {
  auto [c, s] = LoopbackPair();
  netmon::Map monitor;
  auto cn = MakeConn(c, &monitor);
  EXPECT_EQ(cn->Addr(), "127.0.0.1");
  ASSERT_EQ(monitor.Active().size(), 1u);
  const netmon::EntryInfo& info = monitor.Active()[0]->info();
  EXPECT_EQ(info.network, "tcp");
  EXPECT_EQ(info.mode, netmon::Mode::kClient);
  EXPECT_EQ(std::to_string(info.local_port), cn->laddr().address.substr(cn->laddr().address.rfind(':') + 1));
  // The monitor holds an IPv4 address in its 16-byte IPv4-mapped form: ten zero bytes, two of
  // 0xFF, then the four octets.
  const base::Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(info.remote_ip, loopback);
  EXPECT_EQ(cn->MaxSupportedCompressionFormat(), 4);  // zstd is on by default
  cn->close();
  // The second close must change nothing: the monitor reports one dead entry below, not two.
  cn->close();
  EXPECT_TRUE(monitor.Active().empty());
  EXPECT_EQ(monitor.Changes(base::TimePoint()).dead.size(), 1u);
  (void)base::os::CloseSocket(s);
}

// Close wakes a reader blocked in the socket, which then fails instead of reading on.
TEST_F(ConnTest, CloseWakesABlockedReadAuth) {
  const auto fds = base::os::SocketPair().value();
  auto cn = MakeConn(fds.first, nullptr);
  // Written by the reader thread and read here only after join(), which orders the two accesses
  // without a lock.
  base::Error got;
  std::thread reader([&] {
    RPC_AuthMessage m;
    got = cn->ReadAuth(m);
  });
  // Gives the reader time to reach the blocking read, so that close meets a read in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cn->close();
  reader.join();
  // `ok` tells that the error carries a status at all; without that check the code alone would
  // prove little.
  auto [st, ok] = base::status::FromError(got);
  EXPECT_TRUE(ok);
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  (void)base::os::CloseSocket(fds.second);
}

// A peer on loopback exchanges authentication messages and a frame with the connection at
// verbosity 3: the watcher logs every read and write, but never the bytes.
TEST_F(ConnTest, WatcherLogsCountsNeverBytes) {
  auto [c, s] = LoopbackPair();
  // With a fake clock the recorded times can be compared for equality, not just for being recent.
  auto clock = std::make_shared<base::FakeClock>();
  auto cn = MakeConn(c, nullptr, nullptr, clock);
  auto peer = netconn::NewSocketConn(s);
  const std::string token = "tok-3f9a-SECRET-71c2";

  // The verbosity is global to the process, so the old value is kept and put back once the lines
  // have been collected.
  const base::log::Level oldV = base::log::GlobalVerbosity();
  base::log::SetGlobalVerbosity(3);
  base::testutil::LogCapture logs;

  // Adapts the peer's plain socket to the writer interface that writeAuth expects, as this end has
  // no connection object of its own.
  struct PeerWriter final : FrameWriter {
    netconn::Conn& c;
    explicit PeerWriter(netconn::Conn& c) : c(c) {}
    base::Error Write(base::ByteView b) override { return c.Write(b).err; }
  } pw(*peer);
  RPC_AuthMessage m;
  m.set_token(token);
  ASSERT_FALSE(writeAuth(pw, m));
  // A level-0 frame whose payload is the token too.
  testing::TestConn peerFrames;
  auto msg = msgalloc(0);
  RPC_Request req;
  req.set_type(RPC_Request::REQUEST);
  req.set_id(9);
  // Packs the request and its payload into one frame without sending it; the peer then writes the
  // bytes itself.
  auto packed = packRPC(peerFrames, base::Background(), 0, false, *msg, &req,
                        base::AsBytes(std::string_view(token)), false, 0);
  ASSERT_TRUE(packed.has_value());
  ASSERT_FALSE(peer->Write(packed->frame).err);

  // Moves the clock past the connection's creation, so LastRead can equal Now() only if the read
  // itself recorded the time.
  clock->Advance(std::chrono::seconds(5));
  RPC_AuthMessage got;
  ASSERT_FALSE(cn->ReadAuth(got));
  EXPECT_EQ(got.token(), token);
  EXPECT_EQ(cn->watcher().LastRead(), clock->Now());
  RPC_Request hdr;
  // A frame is read in two steps: the first fills the header and yields the message with its
  // count, the second takes ownership of that message and returns it with the payload.
  readRPCReq r = startReadRPC(*cn, hdr);
  ASSERT_FALSE(r.err) << r.err.message();
  auto fin = finishReadRPC(*cn, hdr, std::move(r.msg), r.n, {});
  ASSERT_TRUE(fin.has_value());
  EXPECT_EQ(base::AsString((*fin)->pay), token);
  // Three more seconds separate the write from the last read, so LastWrite equals the clock while
  // LastRead stays behind it.
  clock->Advance(std::chrono::seconds(3));
  ASSERT_FALSE(cn->WriteAuth(m));
  EXPECT_EQ(cn->watcher().LastWrite(), clock->Now());
  EXPECT_LT(cn->watcher().LastRead(), clock->Now());

  std::vector<std::string> lines = logs.lines();
  base::log::SetGlobalVerbosity(oldV);
  bool sawRead = false, sawWrite = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    sawRead |= line.find("->" + cn->raddr().address + ": Read = ") != std::string::npos;
    // The expected count covers the whole authentication message: the preamble plus the encoded
    // protobuf. It is computed from `m`, so another token length needs no change here.
    sawWrite |= line.find(": Write = " + std::to_string(kPreambleLen + m.ByteSizeLong()) + ", <nil>") !=
                std::string::npos;
  }
  EXPECT_TRUE(sawRead);
  EXPECT_TRUE(sawWrite);
}

// Health checks and pings leave as the pre-built headers of the sender's side: request headers
// from a client, response headers with the server id from a server; the peer reads each whole.
TEST_F(ConnTest, ControlFramesCarryThePreBuiltHeaders) {
  // Both ends are real connections, so each frame is encoded by one side's code and decoded by the
  // other's.
  auto [c, s] = LoopbackPair();
  auto client = MakeConn(c, nullptr);
  auto server = MakeConn(s, nullptr, nullptr, base::RealClock(), Side::kServer);
  struct Case {
    const char* name;
    bool fromServer;
    std::function<void(conn&)> send;
    std::int32_t type;
  };
  const Case cases[] = {
      {"v4 check", false, [](conn& x) { x.sendHealthCheck(RPC_Request::HEALTH_CHECK); }, RPC_Request::HEALTH_CHECK},
      {"v5 request", false, [](conn& x) { x.sendHealthCheck(RPC_Request::HEALTH_CHECK_REQUEST); },
       RPC_Request::HEALTH_CHECK_REQUEST},
      {"v5 response", true, [](conn& x) { x.answerHealthCheck(); }, RPC_Request::HEALTH_CHECK_RESPONSE},
      {"client ping", false, [](conn& x) { x.sendBdpPingMessage(false); }, RPC_Request::BDP_PING},
      {"server ping", true, [](conn& x) { x.sendBdpPingMessage(false); }, RPC_Request::BDP_PING},
      {"client ack", false, [](conn& x) { x.sendBdpPingMessage(true); }, RPC_Request::BDP_PING_ACK},
      {"server ack", true, [](conn& x) { x.sendBdpPingMessage(true); }, RPC_Request::BDP_PING_ACK},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    conn& from = k.fromServer ? *server : *client;
    conn& to = k.fromServer ? *client : *server;
    k.send(from);
    RPC_Response resp;
    RPC_Request req;
    // The two header types have no common type for the conditional operator, so one operand is
    // cast to the base reference and the other converts to it.
    google::protobuf::Message& hdr = k.fromServer ? static_cast<google::protobuf::Message&>(resp) : req;
    readRPCReq r = startReadRPC(to, hdr);
    ASSERT_FALSE(r.err) << r.err.message();
    auto fin = to.finishReadRPC(hdr, std::move(r.msg), r.n, {});
    ASSERT_TRUE(fin.has_value()) << fin.error().message();
    EXPECT_TRUE((*fin)->pay.empty());
    if (k.fromServer) {
      EXPECT_EQ(resp.type(), k.type);
      // The id is 0 but must be present: the header builder sets it explicitly, so it is encoded
      // even though it is the default value.
      EXPECT_TRUE(resp.has_id());
      EXPECT_EQ(resp.server_id(), ServerID());
    } else {
      EXPECT_EQ(req.type(), k.type);
      EXPECT_TRUE(req.has_id());
      EXPECT_EQ(req.id(), 0u);
    }
  }
  // The checker's view is the watcher's: the last write is the client's last frame.
  EXPECT_EQ(client->healthCheckState().LastWrite, client->watcher().LastWrite());
  EXPECT_EQ(client->healthCheckState().LastRead, client->watcher().LastRead());
}

// A ceiling of 1,000 is lifted to 65,536, 1 << 20 then raises it, and a later 1,000 leaves it at 1
// << 20. The target window stays 131,072 at each step, so it does not follow the ceiling.
TEST_F(ConnTest, TheEstimatorsCeilingRisesAndNeverFalls) {
  const auto fds = base::os::SocketPair().value();
  auto cn = MakeConn(fds.first, nullptr);
  EXPECT_EQ(cn->estimator(), nullptr);
  struct Step {
    std::uint64_t ceiling;
    std::uint64_t want;
  };
  for (const Step& step : {Step{1'000, 65'536}, Step{1 << 20, 1 << 20}, Step{1'000, 1 << 20}}) {
    cn->enableBdpEstimator(step.ceiling);
    ASSERT_NE(cn->estimator(), nullptr);
    EXPECT_EQ(cn->estimator()->maxBdpEstimate(), step.want) << step.ceiling;
    EXPECT_EQ(cn->getTargetFlowControlWindow(), 131'072u);
  }
  EXPECT_TRUE(cn->bdpEstimatorEnabled.load());
  (void)base::os::CloseSocket(fds.second);
}

using ConnDeathTest = ConnTest;

TEST_F(ConnDeathTest, MisuseEndsTheProcess) {
  // The test process has threads (timers, the writer's pool): the dying child starts afresh.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The style is a process-wide flag; the saved value is put back at the end so that other death
  // tests keep theirs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto fds = base::os::SocketPair().value();
  auto cn = MakeConn(fds.first, nullptr);
  struct Case {
    std::function<void()> use;
    const char* text;
  };
  // The texts are regular expressions matched against the child's standard error, which is why the
  // full stop is escaped.
  const Case cases[] = {
      {[&] { (void)cn->getTargetFlowControlWindow(); }, "getTargetFlowControlWindow called before enableBdpEstimator\\."},
      {[&] { cn->sendHealthCheck(11); }, "rpc: unknown RPC request type for health check 11"},
  };
  // Each use runs in a child of its own, so the parent survives both cases. The child sets up
  // logging first, because the fatal text has to reach standard error to be matched.
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          base::log::Init();  // the standard-error sink
          c.use();
        },
        c.text);
  }
  GTEST_FLAG_SET(death_test_style, style);
  (void)base::os::CloseSocket(fds.second);
}

}  // namespace
}  // namespace rpc
