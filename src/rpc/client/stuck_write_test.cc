// A unary call whose request the backend does not take: a loopback peer that completes the
// handshake and then reads nothing, and a request far larger than the socket buffers, so that
// the request's frame stays in the connection's writer list. What must still end: the call, by
// its context or its deadline; the connection, by the health checker's verdict; and the
// channel's Close.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <google/protobuf/wrappers.pb.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/executor/executor.h"
#include "base/status/init.h"
#include "rpc/call/call.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/service_desc.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/testing/scripted_peer.h"

namespace rpc::stuckwrite {
namespace {

using namespace std::chrono_literals;
using google::protobuf::BytesValue;

// Far more than a loopback socket's send buffer and the peer's receive buffer together take.
constexpr std::size_t kRequestBytes = 16 << 20;
// The generous bound within which whatever must end does end.
constexpr auto kBound = 60s;

// Polls `done` until it holds, for at most kBound; whether it held.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct CallResult {
  std::shared_ptr<Call> call;
  base::Error err;
};

// A scripted backend that completes the handshake and then reads nothing, with a small receive
// buffer, and a channel to it on `clock` whose calls are fail-fast and time out after `timeout`
// (none for 0). Destroying it closes the channel, then the backend.
class SilentBackend {
 public:

  SilentBackend(std::shared_ptr<base::FakeClock> clock, base::Duration timeout)
      : peer_(silentPeer()), clock_(clock) {
    md_.method_name = "Put";
    md_.argument_type = &BytesValue::default_instance();
    md_.result_type = &BytesValue::default_instance();
    md_.optional_fields = MethodDesc::kHasFailFast;
    md_.fail_fast = true;
    ClientConnOptions o;
    o.target = peer_.addr();
    o.addrs = {peer_.addr()};
    o.timeout = timeout;
    o.clock = std::move(clock);
    // A redial (after the health checker's verdict) goes at once: its back-off would wait on the
    // fake clock.
    o.dial = [](std::shared_ptr<netAddrConn> nc, const dialPlan& plan) {
      dialPlan now = plan;
      now.delay = 0s;
      dialBackend(std::move(nc), now);
    };
    channel_ = ClientConn::make(std::move(o));
    client_.ClientInit(channel_, nullptr);
    client_.SetServiceName("Silent");
  }
  ~SilentBackend() { EXPECT_FALSE(close()); }

  // Whether the backend came up; its connection from then on.
  bool up() {
    if (!Eventually([this] { return !channel_->HealthWatcher().Current(); })) return false;
    connection_ = channel_->addrConn(peer_.addr())->connection();
    return connection_ != nullptr;
  }
  conn& connection() { return *connection_; }

  // Starts, on a thread of its own, a call whose request is too large for the sockets. The clock
  // first moves on by a second, so that the request's first write shows in the connection's
  // last-write time.
  void start(base::ContextPtr ctx) {
    before_ = connection_->watcher().LastWrite();
    clock_->Advance(1s);
    call_ = std::async(std::launch::async, [this, ctx = std::move(ctx)] {
      auto req = std::make_unique<BytesValue>();
      req->mutable_value()->assign(kRequestBytes, 'x');
      ClientCallDesc desc;
      desc.MethodName = "/Silent.Put";
      desc.MethodDesc = &md_;
      desc.Request = std::move(req);
      desc.Reply = &reply_;
      CallResult r;
      std::tie(r.call, r.err) = client_.InternalCall(ctx, std::move(desc));
      return r;
    });
  }

  // Waits until the request sits in the connection's writer list and has begun to go out.
  bool awaitRequestBegun() {
    return Eventually([&] { return queued() >= 1 && connection_->watcher().LastWrite() > before_; });
  }
  // Waits until `n` frames sit in the connection's writer list.
  bool awaitQueued(std::size_t n) {
    return Eventually([&] { return queued() >= n; });
  }
  std::size_t queued() const { return connection_->FrameWriter().Queued(); }
  bool callEnded() const { return call_.wait_for(0s) == std::future_status::ready; }

  // The started call's result once it has ended within the bound; otherwise none, a test
  // failure, and the channel closed so that the call's thread can end.
  std::optional<CallResult> result() {
    if (call_.wait_for(kBound) == std::future_status::ready) return call_.get();
    ADD_FAILURE() << "the call did not end";
    (void)close();
    return std::nullopt;
  }

  // Closes the channel; fails the test when Close does not return within the bound.
  base::Error close() {
    auto closed = std::async(std::launch::async, [this] { return channel_->Close(); });
    if (closed.wait_for(kBound) != std::future_status::ready) ADD_FAILURE() << "Close did not return";
    return closed.get();
  }

 private:
  static testing::ScriptedPeerConfig silentPeer() {
    testing::ScriptedPeerConfig config;
    config.receiveBuffer = 16 << 10;
    config.script = [](testing::PeerConn& c, int) { c.AwaitHangUp(); };
    return config;
  }

  testing::ScriptedPeer peer_;
  const std::shared_ptr<base::FakeClock> clock_;
  base::TimePoint before_;  // the connection's last write before the call
  MethodDesc md_;
  BytesValue reply_;
  std::shared_ptr<ClientConn> channel_;
  std::shared_ptr<conn> connection_;
  Client client_;
  std::future<CallResult> call_;  // the started call, which the destructor's close ends
};

class StuckWriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rpcstatus::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
  }

  // Starts a call on `backend` with no deadline and lets half the failure-detection delay (20 s)
  // pass without a write, so that a health check waits behind the request.
  void stuckBehindTheRequest(SilentBackend& backend) {
    ASSERT_TRUE(backend.up());
    backend.start(base::Background(clock_));
    ASSERT_TRUE(backend.awaitRequestBegun()) << "the request never began to go out";
    clock_->Advance(11s);
    ASSERT_TRUE(backend.awaitQueued(2)) << "no health check was queued: " << backend.queued() << " frames, call ended "
                                        << backend.callEnded() << ", checker " << backend.connection().checker().Status().String();
  }

  const std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

// A call stuck in its write ends by either of its deadlines and by its context's cancellation,
// with the status the call path gives each.
TEST_F(StuckWriteTest, TheCallEndsByItsContextOrDeadlineWhileItsRequestWaits) {
  const struct Case {
    std::string name;
    base::Duration channelTimeout;
    base::Duration contextTimeout;  // 0: the context is cancelled instead
    rpcstatus::Code code;
    std::string message;
  } cases[] = {
      {"context's deadline", 0s, 5s, rpcstatus::kDeadlineExceeded, "context deadline exceeded"},
      {"context cancelled", 0s, 0s, rpcstatus::kCancelled, "context canceled"},
      {"channel's time-out", 5s, 0s, rpcstatus::kDeadlineExceeded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentBackend backend(clock_, c.channelTimeout);
    ASSERT_TRUE(backend.up());
    auto [ctx, cancel] = base::WithCancel(base::Background(clock_));
    base::ContextPtr callCtx = ctx;
    base::CancelFunc stopTimeout = [] {};
    if (c.contextTimeout > 0s) std::tie(callCtx, stopTimeout) = base::WithTimeout(ctx, c.contextTimeout);
    backend.start(callCtx);
    ASSERT_TRUE(backend.awaitRequestBegun()) << "the request never began to go out";

    if (c.channelTimeout > 0s || c.contextTimeout > 0s) {
      clock_->Advance(5s);
    } else {
      cancel();
    }
    if (std::optional<CallResult> r = backend.result()) {
      EXPECT_TRUE(rpcstatus::IsCode(r->err, c.code)) << r->err.message();
      ASSERT_NE(r->call, nullptr);
      EXPECT_EQ(r->call->status.message(), c.message);
    }
    stopTimeout();
    cancel();
  }
}

// The health checker goes on checking while the request waits: once nothing has been read for
// the failure-detection delay the connection is declared unreachable and closed, which ends the
// write and the call.
TEST_F(StuckWriteTest, TheHealthCheckerDeclaresTheSilentPeerUnreachable) {
  SilentBackend backend(clock_, 0s);
  ASSERT_NO_FATAL_FAILURE(stuckBehindTheRequest(backend));
  clock_->Advance(10s);
  std::optional<CallResult> r = backend.result();
  ASSERT_TRUE(r);
  EXPECT_TRUE(rpcstatus::IsCode(r->err, rpcstatus::kUnreachable)) << r->err.message();
  const base::status::Status verdict = backend.connection().checker().Status();
  EXPECT_EQ(verdict.code(), rpcstatus::kUnreachable);
  EXPECT_TRUE(verdict.message().starts_with("RPC connection timed out: FDD 20s")) << verdict.message();
}

// Close ends the write in progress: with the request and a health check both waiting for the
// peer, it returns, and the call ends with an UNREACHABLE status.
TEST_F(StuckWriteTest, CloseEndsTheWriteInProgress) {
  SilentBackend backend(clock_, 0s);
  ASSERT_NO_FATAL_FAILURE(stuckBehindTheRequest(backend));
  EXPECT_FALSE(backend.close());
  std::optional<CallResult> r = backend.result();
  ASSERT_TRUE(r);
  EXPECT_TRUE(rpcstatus::IsCode(r->err, rpcstatus::kUnreachable)) << r->err.message();
}

// A request that the socket takes only in part needs the writer list's batch task; when that
// finds no thread, the call fails with the resource status and its connection, which carries a
// torn frame, is abandoned and closed.
TEST_F(StuckWriteTest, ARequestWhoseWriterFindsNoThreadFailsTheCallAndItsConnection) {
  SilentBackend backend(clock_, 0s);
  ASSERT_TRUE(backend.up());
  base::RefuseThreadStartsForTest(1);
  backend.start(base::Background(clock_));
  std::optional<CallResult> r = backend.result();
  base::RefuseThreadStartsForTest(0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(rpcstatus::IsCode(r->err, rpcstatus::kEarlyRejected)) << r->err.message();
  ASSERT_NE(r->call, nullptr);
  // The call ends on the refusal itself or, when the abandonment reaches it first, on the
  // connection's end, which names the refusal.
  EXPECT_NE(r->call->status.message().find(
                "rpc: no thread for a connection's frame writer: cannot start a thread: Resource temporarily unavailable"),
            std::string::npos)
      << r->call->status.message();
  EXPECT_TRUE(Eventually([&] { return static_cast<bool>(backend.connection().ctx()->Err()); }))
      << "the connection was not closed";
}

}  // namespace
}  // namespace rpc::stuckwrite
