// Calls whose frames the backend does not take: a loopback peer that completes the handshake and
// then reads nothing, and a unary request or a stream message far larger than the socket
// buffers, so that the frame stays in the connection's writer list. What must still end: the
// call and a stream's send, by the call's context or its deadline; the connection, by the health
// checker's verdict; and the channel's Close. A stream that may send without tokens holds no
// more than its send queue's bound meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "base/status/errors.h"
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
#include "rpc/rpctypes/rpctypes.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/scripted_peer.h"

namespace rpc::stuckwrite {
namespace {

using namespace std::chrono_literals;
using google::protobuf::BytesValue;
using google::protobuf::StringValue;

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

// A stream of "/Silent.Send" in MESSAGE units: the client's window of `clientTokens`, 0 for a
// stream that sends without tokens.
std::unique_ptr<StreamDesc> SendStream(std::int64_t clientTokens) {
  auto sd = std::make_unique<StreamDesc>();
  sd->stream_name = "Send";
  sd->client_message_type = &StringValue::default_instance();
  sd->server_message_type = &StringValue::default_instance();
  sd->token_unit = "MESSAGE";
  sd->client_initial_tokens = clientTokens;
  sd->server_initial_tokens = 10;
  sd->security_level = "NONE";
  sd->Init();
  return sd;
}

StringValue Text(std::size_t bytes) {
  StringValue m;
  m.set_value(std::string(bytes, 's'));
  return m;
}

// How a case ends a call whose frame the backend does not take, and the status it then has.
struct StuckCase {
  std::string name;
  base::Duration channelTimeout;
  base::Duration contextTimeout;  // 0: the context is cancelled instead
  rpcstatus::Code code;
  std::string message;
};
const StuckCase kStuckCases[] = {
    {"context's deadline", 0s, 5s, rpcstatus::kDeadlineExceeded, "context deadline exceeded"},
    {"context cancelled", 0s, 0s, rpcstatus::kCancelled, "context canceled"},
    {"channel's time-out", 5s, 0s, rpcstatus::kDeadlineExceeded, ""},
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

  // Opens a stream of `sd` on the channel with `ctx`.
  std::shared_ptr<rpctypes::Stream> openStream(const StreamDesc& sd, const base::ContextPtr& ctx) {
    auto [stream, err] = client_.NewStream(ctx, "/Silent.Send", &sd, {});
    EXPECT_FALSE(err) << err.message();
    return stream;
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
  // The result of `f`, a send on a stream of this channel, once it has ended within the bound;
  // otherwise a test failure, and the channel closed so that the send can end.
  template <class T>
  T sent(std::future<T>& f) {
    if (f.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "the send did not end";
      (void)close();
    }
    return f.get();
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

  // The context a case makes its call in on `clock`: cancellable, with the case's deadline when
  // it has one. end() ends the call as the case says: its deadline passes, or its context is
  // cancelled.
  class caseContext {
   public:
    caseContext(const std::shared_ptr<base::FakeClock>& clock, const StuckCase& c) : clock_(clock), case_(c) {
      std::tie(ctx, cancel_) = base::WithCancel(base::Background(clock));
      if (c.contextTimeout > 0s) std::tie(ctx, stopTimeout_) = base::WithTimeout(ctx, c.contextTimeout);
    }
    ~caseContext() {
      stopTimeout_();
      cancel_();
    }
    caseContext(const caseContext&) = delete;
    caseContext& operator=(const caseContext&) = delete;

    void end() {
      if (case_.channelTimeout > 0s || case_.contextTimeout > 0s) {
        clock_->Advance(5s);
      } else {
        cancel_();
      }
    }

    base::ContextPtr ctx;

   private:
    const std::shared_ptr<base::FakeClock> clock_;
    const StuckCase& case_;
    base::CancelFunc cancel_;
    base::CancelFunc stopTimeout_ = [] {};
  };

  const std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

// A call stuck in its write ends by either of its deadlines and by its context's cancellation,
// with the status the call path gives each.
TEST_F(StuckWriteTest, TheCallEndsByItsContextOrDeadlineWhileItsRequestWaits) {
  for (const StuckCase& c : kStuckCases) {
    SCOPED_TRACE(c.name);
    SilentBackend backend(clock_, c.channelTimeout);
    ASSERT_TRUE(backend.up());
    caseContext ctx(clock_, c);
    backend.start(ctx.ctx);
    ASSERT_TRUE(backend.awaitRequestBegun()) << "the request never began to go out";

    ctx.end();
    if (std::optional<CallResult> r = backend.result()) {
      EXPECT_TRUE(rpcstatus::IsCode(r->err, c.code)) << r->err.message();
      ASSERT_NE(r->call, nullptr);
      EXPECT_EQ(r->call->status.message(), c.message);
    }
  }
}

// A stream with a window far larger than the sockets hold: its send of a message the backend
// does not take ends by the call's context or deadline with the status the call ends with, and
// the stream ends with it.
TEST_F(StuckWriteTest, AStreamSendEndsByTheCallsContextOrDeadline) {
  const std::unique_ptr<StreamDesc> sd = SendStream(1'000'000);
  for (const StuckCase& c : kStuckCases) {
    SCOPED_TRACE(c.name);
    SilentBackend backend(clock_, c.channelTimeout);
    ASSERT_TRUE(backend.up());
    caseContext ctx(clock_, c);
    std::shared_ptr<rpctypes::Stream> s = backend.openStream(*sd, ctx.ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->SendProto(Text(16)));
    // The call's request is out: the next message is written by the thread that sends it.
    dynamic_cast<streamImpl&>(*s).awaitSendsWritten();
    std::future<base::Error> send = std::async(std::launch::async, [&] { return s->SendProto(Text(kRequestBytes)); });
    ASSERT_TRUE(backend.awaitQueued(1)) << "the message never reached the writer list";

    ctx.end();
    const base::Error err = backend.sent(send);
    EXPECT_TRUE(rpcstatus::IsCode(err, c.code)) << err.message();
    EXPECT_EQ(base::status::FromError(err).first.message(), c.message);
    StringValue m;
    const base::Error received = s->RecvProto(&m);
    EXPECT_TRUE(rpcstatus::IsCode(received, c.code)) << received.message();
  }
}

// A stream that sends without tokens into the silent backend: its send queue takes messages up
// to its bound, and then a send waits for room until the call's deadline, which it fails with; a
// send that may not wait fails at once with the full queue's status and leaves the stream open.
TEST_F(StuckWriteTest, ATokenFreeStreamsSendQueueStaysBounded) {
  constexpr std::size_t kMessageBytes = 1 << 20;
  // Past the bound by more than the sockets hold.
  constexpr int kMessages = (kMaxQueuedSendBytes + (32 << 20)) / kMessageBytes;
  const std::unique_ptr<StreamDesc> sd = SendStream(0);
  SilentBackend backend(clock_, 0s);
  ASSERT_TRUE(backend.up());
  auto [ctx, stop] = base::WithTimeout(base::Background(clock_), 5s);
  std::shared_ptr<rpctypes::Stream> s = backend.openStream(*sd, ctx);
  ASSERT_NE(s, nullptr);
  const auto& impl = dynamic_cast<const streamImpl&>(*s);
  // The call's request is small, so that its write, which holds the call, is soon done.
  ASSERT_FALSE(s->SendProto(Text(1)));
  const StringValue message = Text(kMessageBytes);
  struct Sends {
    int accepted = 0;
    base::Error err;
  };
  // Two senders: whichever write waits for the peer, on a sender's thread or the stream's, the
  // other sender's messages go to the queue.
  const auto sendAll = [&] {
    Sends r;
    for (; r.accepted < kMessages; ++r.accepted) {
      if ((r.err = s->SendProto(message))) break;
    }
    return r;
  };
  std::future<Sends> sends[] = {std::async(std::launch::async, sendAll), std::async(std::launch::async, sendAll)};
  const auto ended = [&] {
    return std::ranges::any_of(sends, [](auto& f) { return f.wait_for(0s) == std::future_status::ready; });
  };
  const auto full = [&] { return impl.TestOnlySendQueue().queuedBytes + kMessageBytes > kMaxQueuedSendBytes; };
  ASSERT_TRUE(Eventually([&] { return full() || ended(); }));
  EXPECT_FALSE(ended()) << "a sender's sends all returned at once";
  const base::Error refused = s->NonBlockingSendProto(message);
  EXPECT_TRUE(rpcstatus::IsCode(refused, rpcstatus::kFlowControlDenyRetryable)) << refused.message();
  EXPECT_EQ(base::status::FromError(refused).first.message(), "stream send queue full");

  clock_->Advance(5s);
  for (auto& f : sends) {
    const Sends r = backend.sent(f);
    EXPECT_LT(r.accepted, kMessages);
    EXPECT_TRUE(rpcstatus::IsCode(r.err, rpcstatus::kDeadlineExceeded)) << r.err.message();
  }
  EXPECT_LE(impl.TestOnlySendQueue().peakBytes, kMaxQueuedSendBytes);
  stop();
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
