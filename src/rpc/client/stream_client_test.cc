// Client streams as a stub opens them (Client::NewStream) and legacy server-streaming calls as a
// stub makes them (Client::InternalCall with a delivery queue), on a client channel dialled by
// the backend's own dialer, against the test server's dispatch on loopback: the stream's first
// frame goes out as the call's request, the later ones on the backend's connection, the
// responses reach the stream through the call's wait and handleResponse, and the call finishes
// once it has ended.
#include "rpc/client/stream_client.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "base/eof.h"
#include "base/executor/executor.h"
#include "base/signal/signal.h"
#include "base/status/errors.h"
#include "base/status/init.h"
#include "base/testutil/log_capture.h"
#include "rpc/call/call.h"
#include "rpc/call/call_option.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/conn/conn.h"
#include "rpc/core/service_desc.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"
#include "rpc/stream/stream.h"
#include "rpc/testing/call_dispatch.h"
#include "rpc/testing/echo_streams.h"
#include "rpc/testing/test_server.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;
namespace rs = rpcstatus;
using google::protobuf::Int64Value;
using google::protobuf::StringValue;
namespace intercept = observability::interceptors::intercept;

// A call option that records how the call finished: its `after` runs at the end of finishUsing.
class FinishRecord final : public CallOption {
 public:
  base::Error before(Call&) const override { return {}; }
  void after(Call& call) const override {
    std::lock_guard lock(mu_);
    ++finishes_;
    status_ = call.status;
    received_ = call.num_message_recv;
    seqno_ = call.seqno;
    finished_.Close();
  }
  // Waits for the call's finish.
  void Await() const { finished_.Wait(); }
  int finishes() const {
    std::lock_guard lock(mu_);
    return finishes_;
  }
  base::status::Status status() const {
    std::lock_guard lock(mu_);
    return status_;
  }
  std::int64_t received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::int32_t seqno() const {
    std::lock_guard lock(mu_);
    return seqno_;
  }

 private:
  mutable std::mutex mu_;
  mutable int finishes_ = 0;
  mutable base::status::Status status_;
  mutable std::int64_t received_ = 0;
  mutable std::int32_t seqno_ = 0;
  base::Signal finished_;
};

// The frames the server read, by type.
class FrameCount {
 public:
  void add(const RPC_Request& hdr) {
    std::lock_guard lock(mu_);
    ++count_[hdr.type()];
  }
  int of(int type) {
    std::lock_guard lock(mu_);
    return count_[type];
  }

 private:
  std::mutex mu_;
  std::map<int, int> count_;
};

// A caller's delivery queue: takes messages while open, else waits for the stop signal.
class TestDeliveryQueue final : public LegacyDeliveryQueue {
 public:
  explicit TestDeliveryQueue(bool open) : open_(open) {}
  bool Offer(std::unique_ptr<google::protobuf::Message>& msg, const base::Signal& stop) override {
    if (open_) {
      std::lock_guard lock(mu_);
      taken_.push_back(static_cast<const StringValue&>(*msg).value());
      msg.reset();
      return true;
    }
    offered_.Close();
    stop.Wait();
    return false;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
  }
  // Waits until a message has been offered to a queue that takes none.
  void AwaitOffer() const { offered_.Wait(); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }
  int closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  const bool open_;
  base::Signal offered_;
  std::mutex mu_;
  std::vector<std::string> taken_;
  int closes_ = 0;
};

// What a stream gives until it ends: the messages and the error it ended with.
struct Received {
  std::vector<std::string> messages;
  base::Error end;
};
Received ReceiveAll(rpctypes::Stream& s) {
  Received r;
  while (true) {
    StringValue m;
    if ((r.end = s.RecvProto(&m))) return r;
    r.messages.push_back(m.value());
  }
}

StringValue Text(const std::string& v) {
  StringValue m;
  m.set_value(v);
  return m;
}

class StreamClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::status::Init();
    rs::Init();
    observability::policy::rpcdefaults::Init();
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
    testing::EchoStreams();
  }
  void SetUp() override {
    config_.server = &record_;
    config_.received = [this](const RPC_Request& hdr) {
      frames_.add(hdr);
      // The dispatch starts the request's task right after telling of its frame.
      if (hdr.type() == RPC_Request::REQUEST && refuseNextHandler_.exchange(false)) base::RefuseThreadStartsForTest(1);
    };
    Connect();
  }
  void TearDown() override {
    EXPECT_FALSE(cc_->Close());
    server_.reset();
  }

  // A new server and a new channel to it, once every task of the ones before has ended: the
  // channel's calls have finished when its Close returns, and the server's connections and
  // calls when it is gone.
  void Connect() {
    if (cc_) {
      EXPECT_FALSE(cc_->Close());
    }
    server_.reset();
    server_ = std::make_unique<testing::TestServer>(
        testing::TestServerConfig{.serve = [this](conn& c) { testing::DispatchCalls(c, config_); }});
    ClientConnOptions o;
    o.target = server_->addr();
    o.addrs = {server_->addr()};
    o.protocol = "tcp";
    cc_ = ClientConn::make(std::move(o));
    client_.ClientInit(cc_, &testing::EchoStreams());
  }

  // Opens the echo service's stream `name` with a finish recorder.
  std::shared_ptr<rpctypes::Stream> Open(const std::string& name, const base::ContextPtr& ctx = base::Background()) {
    auto [stream, err] = client_.NewStream(ctx, "/EchoStreams." + name, nullptr, {finish_});
    EXPECT_FALSE(err) << err.message();
    return stream;
  }

  testing::EchoStreamRecord record_;
  FrameCount frames_;
  testing::DispatchConfig config_;
  std::unique_ptr<testing::TestServer> server_;
  std::shared_ptr<ClientConn> cc_;
  Client client_;
  std::shared_ptr<FinishRecord> finish_ = std::make_shared<FinishRecord>();
  // The task of the server's next request finds no thread.
  std::atomic<bool> refuseNextHandler_{false};
};

// The status of a task for `what` that found no thread.
std::string NoThreadText(const std::string& what) {
  return "rpc: no thread for " + what + ": cannot start a thread: Resource temporarily unavailable";
}

// Polls until `done` holds, for at most a minute; whether it held.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One message echoed on a new stream of `client`, which then ends cleanly; returns once the
// stream's call has finished, so that none of its tasks is still to start.
void ExpectEcho(Client& client) {
  auto finished = std::make_shared<FinishRecord>();
  auto [s, err] = client.NewStream(base::Background(), "/EchoStreams.Echo", nullptr, {finished});
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(s->SendProto(Text("again")));
  StringValue echo;
  ASSERT_FALSE(s->RecvProto(&echo));
  EXPECT_EQ(echo.value(), "echo: again");
  EXPECT_FALSE(s->CloseSend());
  const Received rest = ReceiveAll(*s);
  EXPECT_TRUE(base::Is(rest.end, base::kErrEOF)) << rest.end.message();
  finished->Await();
}

TEST_F(StreamClientTest, EchoThroughNewStream) {
  std::shared_ptr<rpctypes::Stream> s = Open("Echo");
  ASSERT_NE(s, nullptr);
  constexpr int kMessages = 12;
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) ASSERT_FALSE(s->SendProto(Text("m" + std::to_string(i))));
    EXPECT_FALSE(s->CloseSend());
  });
  const Received r = ReceiveAll(*s);
  sender.join();
  EXPECT_TRUE(base::Is(r.end, base::kErrEOF)) << r.end.message();
  ASSERT_EQ(r.messages.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(r.messages.front(), "echo: m0");
  EXPECT_EQ(r.messages.back(), "echo: m11");
  EXPECT_EQ(std::get<1>(s->Peer()), server_->addr());
  EXPECT_TRUE(std::get<2>(s->Peer()));
  finish_->Await();
  EXPECT_TRUE(finish_->status().ok()) << finish_->status().String();
  EXPECT_EQ(finish_->received(), kMessages);
  EXPECT_EQ(frames_.of(RPC_Request::REQUEST), 1);
  // The messages after the first and the half-close.
  EXPECT_GE(frames_.of(RPC_Request::STREAM_MESSAGE), kMessages);
}

TEST_F(StreamClientTest, HandlerFailureEndsTheClientStream) {
  std::shared_ptr<rpctypes::Stream> s = Open("Fail");
  ASSERT_FALSE(s->SendProto(Text("one")));
  StringValue m;
  auto [st, found] = base::status::FromError(s->RecvProto(&m));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kServerError);
  EXPECT_EQ(st.message(), "handler failed");
  finish_->Await();
  EXPECT_EQ(finish_->status().code(), rs::kServerError);
}

TEST_F(StreamClientTest, NoStreamWithoutADescriptionAndTheHookReplacesTheCall) {
  auto [none, err] = client_.NewStream(base::Background(), "/EchoStreams.Nope", nullptr, {});
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(rs::IsCode(err, rs::kClientError));
  EXPECT_EQ(base::status::FromError(err).first.message(), "unknown stream /EchoStreams.Nope");

  {
    std::shared_ptr<rpctypes::Stream> made = Open("Echo");
    std::string asked;
    client_.SetStreamHook([&](const base::ContextPtr&, const std::string& method, const StreamDesc* sd,
                              const CallOptions&) -> std::shared_ptr<rpctypes::Stream> {
      asked = method + (sd == nullptr ? " without description" : "");
      return made;
    });
    auto [hooked, hookErr] = client_.NewStream(base::Background(), "/EchoStreams.Echo", nullptr, {});
    EXPECT_FALSE(hookErr);
    EXPECT_EQ(hooked, made);
    EXPECT_EQ(asked, "/EchoStreams.Echo without description");
    client_.SetStreamHook(nullptr);
  }
  finish_->Await();
  EXPECT_EQ(frames_.of(RPC_Request::REQUEST), 0) << "a stream never used sends nothing";
}

// How the call of an open stream ends when its caller stops: the context ends, or the caller
// lets go of the stream before or after its first message.
TEST_F(StreamClientTest, TheCallerEndsTheCall) {
  struct Case {
    std::string name;
    bool sendFirst;
    // How the call finished; the status its stream ended with when not given.
    std::optional<base::status::Status> call;
    // What the handler's receiving ended with; none when the handler never ran.
    std::optional<std::pair<base::status::Code, std::string>> handlerEnd;
  } cases[] = {
      {"context cancelled", true, base::status::Status(rs::RPCSpace(), rs::kCancelled, "context canceled"),
       std::pair<base::status::Code, std::string>{rs::kCancelled, ""}},
      {"released when open", true, std::nullopt,
       std::pair<base::status::Code, std::string>{1, "stream aborted: stream released by its caller"}},
      {"released unsent", false, base::status::Status(rs::RPCSpace(), rs::kCancelled, "stream closed before its call"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(record_.mu);
      record_.end = {};
    }
    finish_ = std::make_shared<FinishRecord>();
    const int requestsBefore = frames_.of(RPC_Request::REQUEST);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::shared_ptr<rpctypes::Stream> s = Open("Echo", ctx);
    if (c.sendFirst) {
      ASSERT_FALSE(s->SendProto(Text("one")));
      StringValue echo;
      ASSERT_FALSE(s->RecvProto(&echo));
      EXPECT_EQ(echo.value(), "echo: one");
    }
    if (c.name == "context cancelled") {
      cancel();
      StringValue m;
      auto [st, found] = base::status::FromError(s->RecvProto(&m));
      EXPECT_EQ(st.code(), rs::kCancelled);
    }
    s.reset();
    finish_->Await();
    EXPECT_EQ(finish_->finishes(), 1);
    if (c.call) {
      EXPECT_EQ(finish_->status().code(), c.call->code()) << finish_->status().String();
      EXPECT_EQ(finish_->status().message(), c.call->message());
    }
    if (!c.handlerEnd) {
      EXPECT_EQ(frames_.of(RPC_Request::REQUEST), requestsBefore);
    } else {
      auto [end, found] = base::status::FromError(record_.AwaitEnd());
      ASSERT_TRUE(found);
      EXPECT_EQ(end.code(), c.handlerEnd->first) << end.String();
      if (!c.handlerEnd->second.empty()) {
        EXPECT_EQ(end.message(), c.handlerEnd->second);
      }
    }
    cancel();
  }
}

// The interceptor hooks of a stream run on its tasks, the receive hook after the caller has let
// go of the stream and of the method text it opened it with: what they are told of the call
// (texts of the call, its description and its channel) is still the call's. The receive hook
// runs last on the call's task, after the stream has reported its end, so the test waits for it
// and the hooks' record outlives the test.
TEST_F(StreamClientTest, InterceptorHooksOnTheStreamsTasksSeeTheCallsTexts) {
  struct Record {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> seen;  // guarded by mu
  };
  auto rec = std::make_shared<Record>();
  auto record = [rec](const char* point, const intercept::Params& p) {
    std::lock_guard lock(rec->mu);
    rec->seen.push_back(std::string(point) + " " + std::string(p.GetService()) + " " + std::string(p.GetMethod()) +
                        " " + std::string(p.GetPackageName()) + " " + std::string(p.GetDialAddr()));
    rec->changed.notify_all();
  };
  auto ic = std::make_shared<intercept::Interceptor>();
  ic->ClientStart.push_back([record](const intercept::Params& p, intercept::StartCallData&) {
    record("start", p);
    return intercept::ActionPtr();
  });
  ic->ClientSend.push_back([record](const intercept::Params& p, intercept::SendCallData&) {
    record("send", p);
    return intercept::ActionPtr();
  });
  ic->ClientReceive.push_back([record](const intercept::Params& p, intercept::ReceiveCallData&) {
    record("receive", p);
    return intercept::ActionPtr();
  });
  ClientConnOptions o;
  o.target = server_->addr();
  o.addrs = {server_->addr()};
  o.protocol = "tcp";
  o.interceptor = ic;
  auto cc = ClientConn::make(std::move(o));
  {
    Client client;
    client.ClientInit(cc, &testing::EchoStreams());
    auto method = std::make_unique<std::string>("/EchoStreams.Echo");
    auto [s, err] = client.NewStream(base::Background(), *method, nullptr, {finish_});
    ASSERT_FALSE(err) << err.message();
    method.reset();
    ASSERT_FALSE(s->SendProto(Text("one")));
    StringValue echo;
    ASSERT_FALSE(s->RecvProto(&echo));
    EXPECT_EQ(echo.value(), "echo: one");
    EXPECT_FALSE(s->CloseSend());
  }
  finish_->Await();
  std::unique_lock lock(rec->mu);
  rec->changed.wait_for(lock, std::chrono::seconds(30), [&] { return rec->seen.size() >= 3; });
  const std::string call = " EchoStreams Echo rpc.testing " + server_->addr();
  EXPECT_EQ(rec->seen, (std::vector<std::string>{"start" + call, "send" + call, "receive" + call}));
  lock.unlock();
  EXPECT_FALSE(cc->Close());
}

// A stream opened on a method that answers in the legacy form: its responses carry no stream
// header and are read by their legacy fields.
TEST_F(StreamClientTest, LegacyResponsesReadThroughAStream) {
  struct Case {
    std::string name;
    std::int64_t n;
    // The final response's type: the server's message type, so the final carries a message,
    // or another, so that it carries none.
    const google::protobuf::Message* resultType;
    std::vector<std::string> messages;
    rs::Code endCode;  // 0: end of data
  } cases[] = {
      {"final with message", 3, &StringValue::default_instance(), {"m0", "m1", "m2", "done"}, 0},
      {"final without message", 3, &Int64Value::default_instance(), {"m0", "m1", "m2"}, 0},
      {"failure after two", -2, &StringValue::default_instance(), {"m0", "m1"}, rs::kServerError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    server_->AwaitHandshakes(1);
    finish_ = std::make_shared<FinishRecord>();
    StreamDesc sd;
    sd.stream_name = "Count";
    sd.client_message_type = &Int64Value::default_instance();
    sd.server_message_type = &StringValue::default_instance();
    sd.legacy_result_type = c.resultType;
    sd.security_level = "NONE";
    sd.Init();
    auto [s, err] = client_.NewStream(base::Background(), "/EchoStreams.Count", &sd, {finish_});
    ASSERT_FALSE(err);
    Int64Value n;
    n.set_value(c.n);
    ASSERT_FALSE(s->SendProto(n));
    const Received r = ReceiveAll(*s);
    EXPECT_EQ(r.messages, c.messages);
    if (c.endCode == 0) {
      EXPECT_TRUE(base::Is(r.end, base::kErrEOF)) << r.end.message();
    } else {
      EXPECT_TRUE(rs::IsCode(r.end, c.endCode)) << r.end.message();
      EXPECT_EQ(base::status::FromError(r.end).first.message(), "handler failed");
    }
    finish_->Await();
    if (c.endCode == 0) {
      EXPECT_TRUE(finish_->status().ok()) << finish_->status().String();
      EXPECT_EQ(finish_->seqno(), 3) << "the final response's seqno";
      // The server's half is over, and with it this side's sending.
      EXPECT_TRUE(base::Is(s->SendProto(n), kErrStreamClosed));
      EXPECT_TRUE(base::Is(s->CloseSend(), kErrStreamClosed));
    }
    s.reset();
  }
}

// InternalCall with a delivery queue: every message of the server's stream reaches the queue,
// and a caller that stops taking them ends the call by its context.
TEST_F(StreamClientTest, LegacyServerStreamingIntoADeliveryQueue) {
  SetAllowLegacyStreamForTest(true);
  struct Case {
    std::string name;
    std::int64_t n;
    bool takes;
    std::vector<std::string> delivered;
    rs::Code code;
    std::string message;
  } cases[] = {
      {"every message", 4, true, {"m0", "m1", "m2", "m3", "done"}, rs::kOK, ""},
      {"server failure", -2, true, {"m0", "m1"}, rs::kServerError, "handler failed"},
      {"caller cancels", 3, false, {}, rs::kCancelled, "context canceled"},
      {"caller's deadline", 3, false, {}, rs::kDeadlineExceeded, "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::ContextPtr callCtx = ctx;
    if (c.name == "caller's deadline") callCtx = base::WithTimeout(ctx, 200ms).first;
    auto queue = std::make_shared<TestDeliveryQueue>(c.takes);
    ClientCallDesc desc;
    desc.MethodName = "/EchoStreams.Count";
    auto n = std::make_unique<Int64Value>();
    n->set_value(c.n);
    desc.Request = std::move(n);
    desc.Stream = queue;
    std::thread canceller;
    if (c.name == "caller cancels") {
      canceller = std::thread([&] {
        queue->AwaitOffer();
        cancel();
      });
    }
    auto [call, err] = client_.InternalCall(callCtx, std::move(desc));
    if (canceller.joinable()) canceller.join();
    ASSERT_NE(call, nullptr);
    if (c.code == rs::kOK) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(rs::IsCode(err, c.code)) << err.message();
      EXPECT_EQ(call->status.message(), c.message);
    }
    EXPECT_EQ(queue->taken(), c.delivered);
    EXPECT_EQ(queue->closes(), 1);
    cancel();
  }
  SetAllowLegacyStreamForTest(false);
}

// A client stream one of whose tasks finds no thread fails with the resource status: one whose
// call never went out sends the server nothing; one that had sent abandons its connection, which
// ends the server's handler; either way the call finishes once, and the channel goes on serving.
TEST_F(StreamClientTest, AStreamWhoseTaskFindsNoThreadFailsWithTheResourceStatus) {
  struct Case {
    std::string name;
    int after;       // tasks that start before the refused one
    bool sentFirst;  // a message has gone and come back: the refused task is the half-close's
    std::string task;
  } cases[] = {
      {"the first frame's sender", 0, false, "a stream's sender"},
      {"the call's task", 1, false, "a stream's call"},
      {"the sender of an open stream", 0, true, "a stream's sender"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    server_->AwaitHandshakes(1);
    finish_ = std::make_shared<FinishRecord>();
    {
      std::lock_guard lock(record_.mu);
      record_.end = {};
    }
    const int requestsBefore = frames_.of(RPC_Request::REQUEST);
    std::shared_ptr<rpctypes::Stream> s = Open("Echo");
    base::Error failed;
    if (c.sentFirst) {
      ASSERT_FALSE(s->SendProto(Text("one")));
      StringValue echo;
      ASSERT_FALSE(s->RecvProto(&echo));
      static_cast<streamImpl&>(*s).awaitSendsWritten();
      base::RefuseThreadStartsForTest(1, c.after);
      failed = s->CloseSend();
    } else {
      base::RefuseThreadStartsForTest(1, c.after);
      ASSERT_FALSE(s->SendProto(Text("one")));
      StringValue m;
      failed = s->RecvProto(&m);
    }
    base::RefuseThreadStartsForTest(0);
    auto [st, found] = base::status::FromError(failed);
    ASSERT_TRUE(found) << failed.message();
    EXPECT_EQ(st.code(), rs::kEarlyRejected);
    EXPECT_EQ(st.message(), NoThreadText(c.task));
    EXPECT_EQ(st.CanonicalCode(), base::status::kResourceExhausted);
    s.reset();
    finish_->Await();
    EXPECT_EQ(finish_->finishes(), 1);
    if (c.sentFirst) {
      EXPECT_NE(finish_->status().message().find("connection abandoned: " + NoThreadText(c.task)), std::string::npos)
          << finish_->status().String();
      auto [end, ended] = base::status::FromError(record_.AwaitEnd());
      ASSERT_TRUE(ended);
      EXPECT_EQ(end.code(), rs::kUnreachable);
      EXPECT_EQ(end.message(), "connection closed");
    } else {
      EXPECT_EQ(frames_.of(RPC_Request::REQUEST), requestsBefore);
    }
    ExpectEcho(client_);
  }
}

// A legacy server-streaming call whose stream sender finds no thread fails before it is sent.
TEST_F(StreamClientTest, ALegacyCallWhoseSenderFindsNoThreadFailsUnsent) {
  SetAllowLegacyStreamForTest(true);
  server_->AwaitHandshakes(1);
  const int requestsBefore = frames_.of(RPC_Request::REQUEST);
  auto queue = std::make_shared<TestDeliveryQueue>(true);
  ClientCallDesc desc;
  desc.MethodName = "/EchoStreams.Count";
  desc.Request = std::make_unique<Int64Value>();
  desc.Stream = queue;
  base::RefuseThreadStartsForTest(1);
  auto [call, err] = client_.InternalCall(base::Background(), std::move(desc));
  base::RefuseThreadStartsForTest(0);
  EXPECT_TRUE(rs::IsCode(err, rs::kEarlyRejected)) << err.message();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->status.message(), NoThreadText("a call's stream sender"));
  EXPECT_EQ(queue->closes(), 1);
  EXPECT_EQ(frames_.of(RPC_Request::REQUEST), requestsBefore);
  SetAllowLegacyStreamForTest(false);
}

// The test server's dispatch answers a request it has no thread for with the resource status,
// without running the handler: a method's call, and a stream's.
TEST_F(StreamClientTest, TheDispatchRefusesARequestItHasNoThreadFor) {
  SetAllowLegacyStreamForTest(true);
  refuseNextHandler_ = true;
  auto queue = std::make_shared<TestDeliveryQueue>(true);
  ClientCallDesc desc;
  desc.MethodName = "/EchoStreams.Count";
  auto n = std::make_unique<Int64Value>();
  n->set_value(2);
  desc.Request = std::move(n);
  desc.Stream = queue;
  auto [call, err] = client_.InternalCall(base::Background(), std::move(desc));
  EXPECT_TRUE(rs::IsCode(err, rs::kEarlyRejected)) << err.message();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->status.message(), NoThreadText("a call's handler"));
  EXPECT_TRUE(queue->taken().empty());
  SetAllowLegacyStreamForTest(false);

  refuseNextHandler_ = true;
  std::shared_ptr<rpctypes::Stream> s = Open("Echo");
  ASSERT_FALSE(s->SendProto(Text("one")));
  StringValue m;
  auto [st, found] = base::status::FromError(s->RecvProto(&m));
  ASSERT_TRUE(found);
  EXPECT_EQ(st.code(), rs::kEarlyRejected);
  EXPECT_EQ(st.message(), NoThreadText("a call's handler"));
  finish_->Await();
  EXPECT_EQ(finish_->status().code(), rs::kEarlyRejected);
  {
    std::lock_guard lock(record_.mu);
    EXPECT_TRUE(record_.received.empty()) << "the handler ran";
  }
  ExpectEcho(client_);
}

// A connection that the test server has no thread for is closed unanswered; the server goes on
// accepting, and the channel's redial is served.
TEST_F(StreamClientTest, TheTestServerRefusesAConnectionItHasNoThreadFor) {
  server_->AwaitHandshakes(1);
  base::testutil::LogCapture logs;
  auto refused = [&] {
    for (const std::string& line : logs.lines()) {
      if (line.find("rpc test server: connection refused: " + std::string(base::kErrNoThread.text)) != std::string::npos) return true;
    }
    return false;
  };
  // The new channel's dial task starts as usual; the server's task for its connection is refused.
  base::RefuseThreadStartsForTest(1, 1);
  ClientConnOptions o;
  o.target = server_->addr();
  o.addrs = {server_->addr()};
  o.protocol = "tcp";
  std::shared_ptr<ClientConn> cc = ClientConn::make(std::move(o));
  EXPECT_TRUE(Eventually(refused));
  base::RefuseThreadStartsForTest(0);
  Client client;
  client.ClientInit(cc, &testing::EchoStreams());
  ExpectEcho(client);
  EXPECT_FALSE(cc->Close());
}

}  // namespace
}  // namespace rpc
