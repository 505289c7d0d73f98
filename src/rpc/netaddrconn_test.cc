/*
 * Exercises netAddrConn against a fake channel that records what it is told. The first tests call
 * the connection's methods directly, with no framed connection installed. The later ones run its
 * reader on a real thread over a socketpair, write frames at the other end and watch the calls'
 * event queues. Because the closing may happen on another thread, they wait for the closing status
 * before checking its effects.
 */
#include "rpc/netaddrconn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/call.h"
#include "rpc/errors.h"
#include "rpc/framing.h"
#include "rpc/init.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/testing/framing_peer.h"

namespace rpc {
namespace {

namespace netconn = cloud::transport::ssa::netconn;

// A channel that never closes: lock() always succeeds, and the address entry is always said to
// match. The trace and the disconnects are kept for the tests to inspect.
class FakeChannel final : public ncChannel {
 public:
  bool lock() override {
    mu.lock();
    return true;
  }
  void unlock() override { mu.unlock(); }
  std::string target() const override { return "backend.example:443"; }
  void eventTrace(std::string_view line) override { trace.emplace_back(line); }
  bool addressEntryIs(const std::string&, const netAddrConn*) override { return true; }
  void disconnect(const std::string& addr, bool mayRedial) override { disconnects.emplace_back(addr, mayRedial); }
  void removeDraining(const std::string&) override {}

  std::mutex mu;
  std::vector<std::string> trace;
  std::vector<std::pair<std::string, bool>> disconnects;
};

class FakeControl final : public ncControl {
 public:
  void handleServerOptions(conn&, base::ByteView, bool) override { ++options; }
  void sendHealthCheckResponse(conn&) override { ++healthResponses; }
  void sendBdpPingAck(conn&, const RPC_Response&) override { ++pingAcks; }
  bool hasEstimator(conn&) override { return false; }
  void completeBdpPing(conn&, base::TimePoint) override { ++completedPings; }
  void maybeSendBdpPing(conn&, std::int64_t) override {}
  void connectionFailureHook(conn&, const ConnectionFailureStatus&) override { ++failureHooks; }

  int options = 0, healthResponses = 0, pingAcks = 0, completedPings = 0, failureHooks = 0;
};

// The events a call holds now: a marker is pushed behind them and everything before it taken.
std::vector<callEvent> TakeEvents(Call& call) {
  callEvent marker;
  marker.kind = -1;
  // Pop waits for an event, so the marker gives the loop below a certain end even when the queue
  // was empty.
  call.event_queue->Push(std::move(marker));
  std::vector<callEvent> out;
  for (;;) {
    callEvent ev = call.event_queue->Pop();
    if (ev.kind == -1) return out;
    out.push_back(std::move(ev));
  }
}

// Polls about 2000 times at 1 ms, so a connection that never closes yields a null status after
// some two seconds and fails the caller's check instead of hanging the test.
base::status::Status AwaitClosed(const netAddrConn& nc) {
  for (int i = 0; i < 2000 && nc.closingStatus().is_null(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return nc.closingStatus();
}

class NetAddrConnTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so these initializers must bear being called repeatedly
  // in one process.
  void SetUp() override {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    Init();
  }
  FakeChannel cc;
  std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
};

// The first address equals the fake channel's target, so the target is left out of its text; the
// second differs and shows both.
TEST_F(NetAddrConnTest, TextForms) {
  auto same = netAddrConn::make(cc, "backend.example:443", nullptr, nullptr);
  auto other = netAddrConn::make(cc, "10.1.2.3:80", nullptr, nullptr);
  EXPECT_EQ(netAddrConnString(same.get()), "rpc.netAddrConn(backend.example:443)");
  EXPECT_EQ(netAddrConnString(other.get()), "rpc.netAddrConn(10.1.2.3:80, backend.example:443)");
  EXPECT_EQ(netAddrConnString(nullptr), "<nil rpc.netAddrConn>");
}

TEST_F(NetAddrConnTest, DrainingClosesWhenTheLastCallLeaves) {
  // With two calls the connection must stay open until the second is removed; with none, drain()
  // alone has to close it.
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
      // Closing runs in the background, so the pause gives a premature close time to show up
      // before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(nc->closingStatus().is_null()) << "closed with a call still active";
      EXPECT_TRUE(nc->removeCall(i + 1, live[i].get()));
    }
    EXPECT_TRUE(AwaitClosed(*nc).SameRecord(ErrClientClosing()));
    EXPECT_FALSE(nc->lock());
  }
}

TEST_F(NetAddrConnTest, CloseDeliversOneEventPerCallOnce) {
  auto nc = netAddrConn::make(cc, "a:1", nullptr, nullptr);
  auto first = std::make_shared<Call>(), second = std::make_shared<Call>();
  nc->addCall(1, first);
  nc->addCall(2, second);
  const base::status::Status st(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "gone");
  nc->close(st);
  // A second close with a different status must change nothing: the checks below still expect
  // `st`, one event per call and one disconnect.
  nc->close(ErrClientClosing());
  for (auto* call : {first.get(), second.get()}) {
    auto events = TakeEvents(*call);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_EQ(events[0].nc, nc.get());
    EXPECT_TRUE(events[0].status.SameRecord(st));
  }
  EXPECT_EQ(cc.disconnects.size(), 1u);
  // On a closed connection rLock returns the status without keeping the lock, so no rUnlock
  // follows.
  EXPECT_TRUE(nc->rLock().SameRecord(st));
  // Closing has already taken the calls out, so there is nothing left to remove.
  EXPECT_FALSE(nc->removeCall(1, first.get()));
}

// A backend connection over a socketpair whose other end the test writes frames into.
class ReaderFixture {
 public:
  ReaderFixture(FakeChannel& cc, std::shared_ptr<ncControl> control) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = netconn::NewSocketConn(fds[1]);
    connInit in;
    in.socket = netconn::NewSocketConn(fds[0]);
    in.tag = "t";
    in.security = newNoAuth(ErrDialWithoutAuthentication().Err(), "");
    c = conn::make(std::move(in));
    nc = netAddrConn::make(cc, "a:1", nullptr, std::move(control));
    // install() requires the write lock.
    EXPECT_TRUE(nc->lock());
    nc->install(c);
    nc->unlock();
    call = std::make_shared<Call>();
    nc->addCall(1, call);
    other = std::make_shared<Call>();
    nc->addCall(2, other);
    // Started last, so the connection is installed and both calls are filed before a frame can be
    // read.
    task = std::thread([this] { nc->reader(c); });
  }
  // Closing the peer ends the reader's pending read, which lets join() return; destroying a thread
  // that is still joinable would terminate the process.
  ~ReaderFixture() {
    (void)peer->Close();
    task.join();
  }
  // Frames the header and payload with a separate test connection and writes the bytes at the
  // peer's end. A failed ASSERT leaves only this helper, not the test that called it.
  void Send(const RPC_Response& header, std::string_view payload = "") {
    testing::TestConn framer;
    auto m = msgalloc(0);
    RPC_Response h = header;
    auto packed = packRPC(framer, base::Background(), 0, false, *m, &h, base::AsBytes(payload), false, 0);
    ASSERT_TRUE(packed.has_value());
    ASSERT_FALSE(peer->Write(packed->frame).err);
  }
  // A response for call 1 arrives as its kind-1 event: the reader went on past what came before.
  void ExpectStillReading() {
    // One reader takes the frames in order, so an answer to this probe proves that the frames sent
    // before it were handled. Had one of them closed the connection, Pop would return the kind-2
    // closing event and the kind check would fail.
    RPC_Response r;
    r.set_type(RPC_Request::REQUEST);
    r.set_id(1);
    Send(r);
    callEvent ev = call->event_queue->Pop();
    EXPECT_EQ(ev.kind, 1);
    ASSERT_NE(ev.resp, nullptr);
    EXPECT_EQ(ev.resp->id(), 1u);
    EXPECT_TRUE(nc->closingStatus().is_null());
  }

  std::unique_ptr<netconn::Conn> peer;
  std::shared_ptr<conn> c;
  std::shared_ptr<netAddrConn> nc;
  std::shared_ptr<Call> call, other;
  std::thread task;
};

RPC_Response Typed(std::int32_t type) {
  RPC_Response r;
  r.set_type(type);
  return r;
}

TEST_F(NetAddrConnTest, FramesThatKeepTheConnectionOpen) {
  // With the option off, a connection-failure notice must be ignored with a warning instead of
  // closing the connection.
  base::testutil::ScopedFlag optOut("rpc_opt_in_client_connection_failure_status", "false");
  RPC_Response gone = Typed(RPC_Request::REQUEST);
  // The fixture files calls 1 and 2 only, so 99 matches no call.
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
  // All cases share one connection, so each also runs on whatever state the frames before it left
  // behind.
  ReaderFixture f(cc, control);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new capture for each case, so that a warning from an earlier one cannot satisfy the
    // search.
    base::testutil::LogCapture logs;
    f.Send(k.header, "payload");
    f.ExpectStillReading();
    // Cases with an empty text do not check the log at all.
    if (*k.warning != '\0') {
      bool found = false;
      for (const auto& l : logs.lines()) found |= l.find(k.warning) != std::string::npos;
      EXPECT_TRUE(found);
    }
  }
  f.Send(Typed(RPC_Request::HEALTH_CHECK_REQUEST));
  f.Send(Typed(RPC_Request::BDP_PING));
  f.Send(Typed(RPC_Request::CHANNEL_OPTIONS), "opts");
  f.ExpectStillReading();
  EXPECT_EQ(control->healthResponses, 1);
  EXPECT_EQ(control->pingAcks, 1);
  EXPECT_EQ(control->options, 1);
  EXPECT_EQ(control->completedPings, 0);
  // Nothing was addressed to call 2, so an event here would mean a misrouted frame.
  EXPECT_TRUE(TakeEvents(*f.other).empty());
}

TEST_F(NetAddrConnTest, AFailingReaderClosesOnceWithOneEventPerCall) {
  ReaderFixture f(cc, control);
  // Shows that the connection worked first, and takes the probe's event off the queue so that just
  // the closing event is left to count.
  f.ExpectStillReading();
  (void)f.peer->Close();
  const base::status::Status st = AwaitClosed(*f.nc);
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  // The closing status can be visible before close() has reached the calls and the channel;
  // joining the reader waits for the rest.
  f.task.join();
  // The fixture's destructor joins `task` again, and joining a finished, already joined thread is
  // an error, so an empty thread takes its place.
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

// The notice carries code 5, but the connection closes with kUnreachable and takes only the
// message from the notice. The notice itself is kept for the channel to collect.
TEST_F(NetAddrConnTest, AConnectionFailureNoticeClosesWithItsReason) {
  ReaderFixture f(cc, control);
  ConnectionFailureStatus notice;
  notice.mutable_reason()->set_code(5);
  notice.mutable_reason()->set_message("server connection limit reached");
  f.Send(Typed(RPC_Request::CONNECTION_FAILURE_STATUS), notice.SerializeAsString());
  const base::status::Status st = AwaitClosed(*f.nc);
  EXPECT_EQ(st.code(), rpcstatus::kUnreachable);
  EXPECT_EQ(st.message(), "server connection limit reached");
  EXPECT_TRUE(f.nc->isConnectionFailureStatus());
  // Ownership of the notice passes to the test here.
  auto kept = f.nc->takeConnectionFailureStatus();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->reason().message(), "server connection limit reached");
  EXPECT_EQ(control->failureHooks, 1);
  EXPECT_EQ(TakeEvents(*f.call).size(), 1u);
}

}  // namespace
}  // namespace rpc
