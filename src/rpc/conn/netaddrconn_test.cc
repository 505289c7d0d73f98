#include "rpc/conn/netaddrconn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/executor/executor.h"
#include "base/os/socket.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "base/timer/timer.h"
#include "rpc/call/call.h"
#include "rpc/conn/bdp_estimator.h"
#include "rpc/core/errors.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/stats/rpcstats/manager.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/framing_peer.h"
#include "rpc/testing/null_channel.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;

class FakeChannel final : public testing::NullChannel {
 public:
  void disconnect(const std::string& addr, bool mayRedial) override { disconnects.emplace_back(addr, mayRedial); }
  void removeDraining(const std::string&) override { ++drainingRemoved; }

  std::vector<std::pair<std::string, bool>> disconnects;  // under the channel's lock
  int drainingRemoved = 0;                                 // under the channel's lock
};

// Waits until `closes` closes have removed their draining entry, the last thing a close does
// with its channel: a close that runs in the background must be done with the test's channel
// before the test ends and the channel goes.
bool AwaitChannelLetGo(FakeChannel& cc, int closes) {
  for (int i = 0; i < 2000; ++i) {
    cc.lock();
    const int seen = cc.drainingRemoved;
    cc.unlock();
    if (seen >= closes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class FakeControl final : public ncControl {
 public:
  void handleServerOptions(netAddrConn&, conn&, base::ByteView, bool) override { ++options; }
  void connectionFailureHook(conn&, const ConnectionFailureStatus&) override { ++failureHooks; }

  int options = 0, failureHooks = 0;
};

// The events a call holds now: a marker is pushed behind them and everything before it taken.
std::vector<callEvent> TakeEvents(Call& call) {
  callEvent marker;
  marker.kind = -1;
  call.event_queue.Push(std::move(marker));
  std::vector<callEvent> out;
  for (;;) {
    callEvent ev = call.event_queue.Pop();
    if (ev.kind == -1) return out;
    out.push_back(std::move(ev));
  }
}

base::status::Status AwaitClosed(const netAddrConn& nc) {
  for (int i = 0; i < 2000 && nc.closingStatus().is_null(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nc.closingStatus();
}

class NetAddrConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
  }
  FakeChannel cc;
  std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
};

TEST_F(NetAddrConnTest, TextForms) {
  auto same = netAddrConn::make(cc, "backend.example:443", nullptr, nullptr);
  auto other = netAddrConn::make(cc, "10.1.2.3:80", nullptr, nullptr);
  EXPECT_EQ(netAddrConnString(same.get()), "rpc.netAddrConn(backend.example:443)");
  EXPECT_EQ(netAddrConnString(other.get()), "rpc.netAddrConn(10.1.2.3:80, backend.example:443)");
  EXPECT_EQ(netAddrConnString(nullptr), "<nil rpc.netAddrConn>");
}

TEST_F(NetAddrConnTest, DrainingClosesWhenTheLastCallLeaves) {
  int closes = 0;
  for (int calls : {2, 0}) {
    SCOPED_TRACE(calls);
    auto nc = netAddrConn::make(cc, "a:1", nullptr, nullptr);
    std::vector<std::shared_ptr<Call>> live;
    for (int i = 0; i < calls; ++i) {
      live.push_back(std::make_shared<Call>());
      nc->addCall(i + 1, live.back());
    }
    nc->drain();
    for (int i = 0; i < calls; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(nc->closingStatus().is_null()) << "closed with a call still active";
      EXPECT_TRUE(nc->removeCall(i + 1, live[i].get()));
    }
    EXPECT_TRUE(AwaitClosed(*nc).SameRecord(ErrClientClosing()));
    EXPECT_FALSE(nc->lock());
    EXPECT_TRUE(AwaitChannelLetGo(cc, ++closes));
  }
}

TEST_F(NetAddrConnTest, CloseDeliversOneEventPerCallOnce) {
  auto nc = netAddrConn::make(cc, "a:1", nullptr, nullptr);
  auto first = std::make_shared<Call>(), second = std::make_shared<Call>();
  nc->addCall(1, first);
  nc->addCall(2, second);
  const base::status::Status st(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "gone");
  nc->close(st);
  nc->close(ErrClientClosing());
  for (auto* call : {first.get(), second.get()}) {
    auto events = TakeEvents(*call);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_EQ(events[0].nc, nc.get());
    EXPECT_TRUE(events[0].status.SameRecord(st));
  }
  EXPECT_EQ(cc.disconnects.size(), 1u);
  EXPECT_TRUE(nc->rLock().SameRecord(st));
  EXPECT_FALSE(nc->removeCall(1, first.get()));
}

// A backend connection over a socketpair with two calls in flight; the other end is a server-side
// connection through which the test writes frames and reads what the backend connection sends.
class ReaderFixture {
 public:
  ReaderFixture(FakeChannel& cc, std::shared_ptr<ncControl> control,
                std::shared_ptr<const base::Clock> clock = base::RealClock(),
                std::shared_ptr<netAddrConn::ClientConnStatus> status = nullptr) {
    const auto fds = base::os::SocketPair().value();
    peer = MakeEnd(Side::kServer, fds.second, base::RealClock());
    // A test that waits for a frame that never comes fails instead of hanging.
    EXPECT_FALSE(peer->socket().SetReadDeadline(std::chrono::system_clock::now() + std::chrono::seconds(20)));
    c = MakeEnd(Side::kClient, fds.first, std::move(clock));
    nc = netAddrConn::make(cc, "a:1", std::move(status), std::move(control));
    EXPECT_TRUE(nc->lock());
    nc->install(c);
    nc->unlock();
    call = std::make_shared<Call>();
    nc->addCall(1, call);
    other = std::make_shared<Call>();
    nc->addCall(2, other);
    task = std::thread([this] { nc->reader(c); });
  }
  ~ReaderFixture() {
    peer->close();
    task.join();
  }
  static std::shared_ptr<conn> MakeEnd(Side side, base::os::SocketHandle fd, std::shared_ptr<const base::Clock> clock) {
    connInit in;
    in.side = side;
    in.socket = netconn::NewSocketConn(fd);
    in.tag = "t";
    in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
    in.clock = std::move(clock);
    return conn::make(std::move(in));
  }
  struct Sent {
    std::size_t wire = 0;     // the frame's length
    std::size_t payload = 0;  // the payload's, as sent
  };
  // Writes a frame from the peer, its payload in `format` (0: as it is).
  Sent Send(const RPC_Response& header, std::string_view payload = "", std::int32_t format = 0) {
    testing::TestConn framer(Side::kServer, 4);
    auto m = msgalloc(0);
    RPC_Response h = header;
    auto packed = packRPC(framer, base::Background(), 0, false, *m, &h, base::AsBytes(payload), false, format);
    EXPECT_TRUE(packed.has_value());
    if (!packed) return {};
    EXPECT_FALSE(peer->socket().Write(packed->frame).err);
    return {packed->frame.size(), m->pay.size()};
  }
  // The header of the next frame the backend connection sent, which carries no payload.
  RPC_Request Receive() {
    RPC_Request h;
    readRPCReq r = startReadRPC(*peer, h);
    EXPECT_FALSE(r.err) << r.err.message();
    auto fin = peer->finishReadRPC(h, std::move(r.msg), r.n, r.err);
    EXPECT_TRUE(fin.has_value());
    if (fin) {
      EXPECT_TRUE((*fin)->pay.empty());
    }
    return h;
  }
  // A response for call 1 arrives as its kind-1 event: the reader went on past what came before.
  void ExpectStillReading() {
    RPC_Response r;
    r.set_type(RPC_Request::REQUEST);
    r.set_id(1);
    Send(r);
    callEvent ev = call->event_queue.Pop();
    EXPECT_EQ(ev.kind, 1);
    ASSERT_NE(ev.resp, nullptr);
    EXPECT_EQ(ev.resp->id(), 1u);
    EXPECT_TRUE(nc->closingStatus().is_null());
  }

  std::shared_ptr<conn> peer;
  std::shared_ptr<conn> c;
  std::shared_ptr<netAddrConn> nc;
  std::shared_ptr<Call> call, other;
  std::thread task;
};

// A reader fixture on a fake clock whose connection estimates its bandwidth-delay product.
struct EstimatingReader {
  explicit EstimatingReader(FakeChannel& cc) : f(cc, nullptr, clock) {
    f.c->enableBdpEstimator(0);
    e = f.c->estimator();
  }
  const std::shared_ptr<base::FakeClock> clock =
      std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1'700'000'000)));
  ReaderFixture f;
  bdpEstimator* e = nullptr;
};

RPC_Response Typed(std::int32_t type) {
  RPC_Response r;
  r.set_type(type);
  return r;
}

TEST_F(NetAddrConnTest, FramesThatKeepTheConnectionOpen) {
  base::testutil::ScopedFlag optOut("rpc_opt_in_client_connection_failure_status", "false");
  RPC_Response gone = Typed(RPC_Request::REQUEST);
  gone.set_id(99);
  struct Case {
    const char* name;
    RPC_Response header;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"ping ack without estimator", Typed(RPC_Request::BDP_PING_ACK), ""},
      {"notice with the option off", Typed(RPC_Request::CONNECTION_FAILURE_STATUS),
       "ignoring unrecognized response type CONNECTION_FAILURE_STATUS"},
      {"response for a gone call", gone, ""},
      {"response without id", Typed(RPC_Request::REQUEST), ""},
      {"unknown type", Typed(42), "ignoring unrecognized response type 42"},
      {"health check", Typed(RPC_Request::HEALTH_CHECK), ""},
  };
  ReaderFixture f(cc, control);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    base::testutil::LogCapture logs;
    f.Send(k.header, "payload");
    f.ExpectStillReading();
    if (*k.warning != '\0') {
      bool found = false;
      for (const auto& l : logs.lines()) found |= l.find(k.warning) != std::string::npos;
      EXPECT_TRUE(found);
    }
  }
  f.Send(Typed(RPC_Request::CHANNEL_OPTIONS), "opts");
  f.ExpectStillReading();
  EXPECT_EQ(control->options, 1);
  EXPECT_TRUE(TakeEvents(*f.other).empty());
}

// A health-check request and a ping are answered on the wire with the pre-built request headers.
TEST_F(NetAddrConnTest, HealthCheckRequestsAndPingsAreAnswered) {
  ReaderFixture f(cc, nullptr);
  for (auto [asked, answer] : {std::pair{RPC_Request::HEALTH_CHECK_REQUEST, RPC_Request::HEALTH_CHECK_RESPONSE},
                               std::pair{RPC_Request::BDP_PING, RPC_Request::BDP_PING_ACK}}) {
    f.Send(Typed(asked));
    const RPC_Request got = f.Receive();
    EXPECT_EQ(got.type(), answer);
    EXPECT_TRUE(got.has_id());
    EXPECT_EQ(got.id(), 0u);
  }
  f.ExpectStillReading();
}

TEST_F(NetAddrConnTest, AFailingReaderClosesOnceWithOneEventPerCall) {
  ReaderFixture f(cc, control);
  f.ExpectStillReading();
  f.peer->close();
  const base::status::Status st = AwaitClosed(*f.nc);
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  f.task.join();
  f.task = std::thread([] {});
  for (auto* call : {f.call.get(), f.other.get()}) {
    auto events = TakeEvents(*call);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_TRUE(events[0].status.SameRecord(st));
  }
  EXPECT_EQ(cc.disconnects.size(), 1u);
  EXPECT_TRUE(cc.disconnects[0].second);  // a connection failure may be redialled
  EXPECT_EQ(f.nc->connection(), nullptr);
}

TEST_F(NetAddrConnTest, AConnectionFailureNoticeClosesWithItsReason) {
  ReaderFixture f(cc, control);
  ConnectionFailureStatus notice;
  notice.mutable_reason()->set_code(5);
  notice.mutable_reason()->set_message("server connection limit reached");
  f.Send(Typed(RPC_Request::CONNECTION_FAILURE_STATUS), notice.SerializeAsString());
  f.task.join();  // the reader stops after closing the backend connection
  f.task = std::thread([] {});
  const base::status::Status st = f.nc->closingStatus();
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  EXPECT_EQ(st.message(), "server connection limit reached");
  EXPECT_TRUE(f.nc->isConnectionFailureStatus());
  auto kept = f.nc->takeConnectionFailureStatus();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->reason().message(), "server connection limit reached");
  EXPECT_EQ(control->failureHooks, 1);
  EXPECT_EQ(TakeEvents(*f.call).size(), 1u);
}

// Data responses are counted at their uncompressed size and time the pings: a ping goes out on the
// first response after its time, its acknowledgement paces the next one, and the call finishes
// its response's read itself.
TEST_F(NetAddrConnTest, BdpPingsTimeTheDataResponses) {
  base::testutil::ScopedFlag alwaysCompress("rpc_compress_only_when_congested", "false");
  EstimatingReader r(cc);
  ReaderFixture& f = r.f;
  const std::shared_ptr<base::FakeClock>& clock = r.clock;
  bdpEstimator* e = r.e;
  ASSERT_NE(e, nullptr);
  RPC_Response data = Typed(RPC_Request::REQUEST);
  data.set_id(1);
  const std::string payload(1000, 'a');
  auto sendData = [&] { return f.Send(data, payload, 1 /* snappy */); };
  auto receiveData = [&] {
    callEvent ev = f.call->event_queue.Pop();
    ASSERT_EQ(ev.kind, 1);
    auto fin = f.c->finishReadRPC(*ev.resp, std::move(ev.msg), ev.n, ev.err);
    ASSERT_TRUE(fin.has_value()) << fin.error().message();
    EXPECT_EQ(base::AsString((*fin)->pay), payload);
  };

  clock->Advance(std::chrono::milliseconds(1));
  sendData();
  receiveData();
  EXPECT_EQ(f.Receive().type(), RPC_Request::BDP_PING);
  EXPECT_EQ(e->TestOnlyGetAccumulatedBytes(), 0u);  // the ping starts the count afresh
  const ReaderFixture::Sent sent = sendData();
  receiveData();
  ASSERT_LT(sent.payload, payload.size());
  EXPECT_EQ(e->TestOnlyGetAccumulatedBytes(), sent.wire - sent.payload + payload.size());

  clock->Advance(std::chrono::milliseconds(10));
  f.Send(Typed(RPC_Request::BDP_PING_ACK));
  f.ExpectStillReading();  // not yet time for the next ping
  const std::uint32_t pause = e->interPingDelayInMs();
  EXPECT_GE(pause, 200u);
  EXPECT_LT(pause, 300u);
  EXPECT_EQ(e->nextPingTime(), clock->Now() + std::chrono::milliseconds(pause));
  EXPECT_EQ(f.c->getTargetFlowControlWindow(), 131'072u);  // an application-limited sample within the minute

  clock->Advance(std::chrono::milliseconds(pause + 1));
  sendData();
  receiveData();
  EXPECT_EQ(f.Receive().type(), RPC_Request::BDP_PING);
}

// Without a thread for the ping's task the ping is withdrawn: the reader goes on, and the next
// ping, due after the usual delay, goes out.
TEST_F(NetAddrConnTest, APingWithoutAThreadIsTriedAgainWhenNextDue) {
  EstimatingReader r(cc);
  ASSERT_NE(r.e, nullptr);
  RPC_Response data = Typed(RPC_Request::REQUEST);
  data.set_id(2);
  auto dataRoundTrip = [&] {
    r.f.Send(data, "data");
    EXPECT_EQ(r.f.other->event_queue.Pop().kind, 1);
  };

  r.clock->Advance(std::chrono::milliseconds(1));
  base::RefuseThreadStartsForTest(1);
  dataRoundTrip();
  base::RefuseThreadStartsForTest(0);
  r.f.ExpectStillReading();
  EXPECT_EQ(r.e->nextPingTime(), r.clock->Now() + std::chrono::milliseconds(r.e->interPingDelayInMs()));

  r.clock->Advance(std::chrono::milliseconds(r.e->interPingDelayInMs() + 1));
  dataRoundTrip();
  EXPECT_EQ(r.f.Receive().type(), RPC_Request::BDP_PING);
}

// A drained backend connection without a thread for its close shuts its socket instead: the
// reader's failure closes it, once, with the drain's status and without a redial.
TEST_F(NetAddrConnTest, ADrainedConnectionWithoutAThreadForItsCloseStillCloses) {
  ReaderFixture f(cc, control);
  f.nc->drain();
  EXPECT_TRUE(f.nc->removeCall(1, f.call.get()));
  base::RefuseThreadStartsForTest(1);
  EXPECT_TRUE(f.nc->removeCall(2, f.other.get()));
  base::RefuseThreadStartsForTest(0);
  EXPECT_TRUE(AwaitClosed(*f.nc).SameRecord(ErrClientClosing()));
  f.task.join();
  f.task = std::thread([] {});
  ASSERT_EQ(cc.disconnects.size(), 1u);
  EXPECT_FALSE(cc.disconnects[0].second);
  EXPECT_EQ(f.nc->connection(), nullptr);
}

// Version 4 against a silent peer: a health check once nothing was written for half the FDD, then,
// nothing read for the FDD, the checker closes the watcher; the reader's failure closes the backend
// connection with the checker's status in place of its own.
TEST_F(NetAddrConnTest, TheHealthCheckerClosesASilentConnectionWithItsStatus) {
  auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1'700'000'000)));
  observability::stats::rpcstats::Manager stats;
  auto entry = stats.NewClientConnStatus("a:1");
  entry->SetReachable(true);
  entry->SetSockConnected(true);
  ReaderFixture f(cc, nullptr, clock, entry);
  EXPECT_EQ(entry->ActiveCount(), 2);
  f.c->startHealthChecker();

  clock->Advance(std::chrono::seconds(11));
  base::AwaitTimersIdle(*clock);
  EXPECT_EQ(f.Receive().type(), RPC_Request::HEALTH_CHECK);
  clock->Advance(std::chrono::seconds(10));
  base::AwaitTimersIdle(*clock);

  for (auto* call : {f.call.get(), f.other.get()}) {
    callEvent ev = call->event_queue.Pop();
    EXPECT_EQ(ev.kind, 2);
    EXPECT_EQ(ev.status.code(), rpcstatus::kUnreachable);
    EXPECT_EQ(ev.status.message().rfind("RPC connection timed out: FDD 20s, last read ", 0), 0u) << ev.status.message();
  }
  f.task.join();
  f.task = std::thread([] {});
  EXPECT_EQ(cc.disconnects.size(), 1u);
  const auto snap = entry->snapshot();
  EXPECT_EQ(snap.State, "Unreachable");
  EXPECT_EQ(snap.SockState, "Closed");
  EXPECT_EQ(snap.ActiveCount, 0);
}

// The status entry counts the calls in flight as they join and leave, and shows the marks.
TEST_F(NetAddrConnTest, TheStatusEntryFollowsTheCallsAndTheMarks) {
  observability::stats::rpcstats::Manager stats;
  auto entry = stats.NewClientConnStatus("a:1");
  entry->SetReachable(true);
  entry->SetSockConnected(true);
  auto nc = netAddrConn::make(cc, "a:1", entry, nullptr);
  auto first = std::make_shared<Call>(), second = std::make_shared<Call>();
  nc->addCall(1, first);
  nc->addCall(2, second);
  EXPECT_EQ(entry->snapshot().ActiveCount, 2);
  EXPECT_TRUE(nc->removeCall(1, first.get()));
  EXPECT_EQ(entry->snapshot().ActiveCount, 1);
  EXPECT_TRUE(nc->duck(true));
  EXPECT_EQ(entry->snapshot().State, "Lameduck");
  nc->drain();
  EXPECT_EQ(entry->snapshot().State, "Draining");
  EXPECT_EQ(entry->snapshot().SockState, "Connected");
  nc->close(ErrClientClosing());
  EXPECT_EQ(entry->snapshot().ActiveCount, 0);
  EXPECT_EQ(entry->snapshot().SockState, "Closed");
}

}  // namespace
}  // namespace rpc
