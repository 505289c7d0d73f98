/*
 * Runs real unary calls against an in-process test server and checks what the stats interceptor
 * reports for them. FakeHandler records the raw events and marks the context it returns from
 * TagRPC, which lets the tests tell whether later events arrive in that context. The last test
 * swaps in the platform's own handler and looks at the spans it records instead. Calls within a
 * test run one after another, and the event checks depend on that.
 */
#include "cloud/platform/telemetry/grpc_client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/client_interceptor.h>
#include <gtest/gtest.h>

#include <any>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/telemetry/testing/recorder.h"
#include "cloud/testing/grpc_peer.h"

namespace cloud::platform::telemetry {
namespace {

struct Event {
  RPCStats::Kind kind;
  std::string tag;  // the "tag" value of the event's context
  base::Error error;
};

// Holds no data: the address of the one instance below serves as the context key.
struct TagKey {};

// Records what the interceptor hands it; TagRPC marks the context it returns.
class FakeHandler final : public StatsHandler {
 public:
  base::ContextPtr TagRPC(base::ContextPtr ctx, const RPCTagInfo& info) override {
    std::lock_guard<std::mutex> lock(mu);
    methods.push_back(info.full_method_name);
    // Looks at the incoming context before the tag is added, so it is true only if the caller had
    // bound a context that already carried the key.
    bound.push_back(ctx->Value(&key) != nullptr);
    return base::WithValue(std::move(ctx), &key, std::string("tagged"));
  }
  void HandleRPC(const base::ContextPtr& ctx, const RPCStats& stats) override {
    std::lock_guard<std::mutex> lock(mu);
    const std::any* tag = ctx->Value(&key);
    // A context without the tag is recorded as an empty string, which makes an event delivered in
    // the wrong context fail the comparison with "tagged".
    events.push_back({stats.kind, tag != nullptr ? std::any_cast<std::string>(*tag) : "", stats.error});
  }
  // Connection events are not under test, so the context passes through unchanged.
  base::ContextPtr TagConn(base::ContextPtr ctx, const ConnTagInfo&) override { return ctx; }
  void HandleConn(const base::ContextPtr&, const ConnStats&) override {}

  static inline const TagKey key{};
  std::mutex mu;
  std::vector<std::string> methods;
  std::vector<bool> bound;  // whether TagRPC saw a context that already carried the tag
  std::vector<Event> events;
};

class StatsInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud::testing::GRPCPeer::Start({});
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null server_.
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = *std::move(started);
  }

  std::shared_ptr<::grpc::Channel> Channel(std::shared_ptr<StatsHandler> handler) {
    std::vector<std::unique_ptr<::grpc::experimental::ClientInterceptorFactoryInterface>> factories;
    // The channel wants unique ownership of its factories while NewStatsHandlerInterceptor returns
    // a shared one. This wrapper is owned by the channel, holds the shared pointer and forwards
    // each creation to it.
    struct Lend final : ::grpc::experimental::ClientInterceptorFactoryInterface {
      std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> f;
      ::grpc::experimental::Interceptor* CreateClientInterceptor(::grpc::experimental::ClientRpcInfo* i) override {
        return f->CreateClientInterceptor(i);
      }
    };
    auto lend = std::make_unique<Lend>();
    lend->f = NewStatsHandlerInterceptor(std::move(handler));
    factories.push_back(std::move(lend));
    return ::grpc::experimental::CreateCustomChannelWithInterceptors(
        server_->address(), ::grpc::InsecureChannelCredentials(),
        ::grpc::ChannelArguments(), std::move(factories));
  }

  // A null ctx makes the call without any binding, which exercises the fallback to the background
  // context.
  static ::grpc::Status Call(const std::shared_ptr<::grpc::Channel>& channel, const std::string& method,
                             const base::ContextPtr* ctx) {
    ::grpc::ClientContext call;
    // Declared after call so that it is destroyed first: the entry is removed from the table while
    // the ClientContext still exists.
    std::optional<CallContextBinding> bound;
    if (ctx != nullptr) bound.emplace(call, *ctx);
    return cloud::testing::CallUnary(channel, method, call);
  }

  std::unique_ptr<cloud::testing::GRPCPeer> server_;
};

TEST_F(StatsInterceptorTest, ReportsEachCallFromTagToEndInTheTaggedContext) {
  auto handler = std::make_shared<FakeHandler>();
  auto channel = Channel(handler);
  const base::ContextPtr ctx = base::Background();
  // The first call is bound to a background context and the second is not bound at all. Neither
  // carries the tag, so the handler must see false for both.
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", &ctx).ok());
  ::grpc::Status st = Call(channel, "/test.Svc/NotFound", nullptr);
  ASSERT_EQ(st.error_code(), ::grpc::StatusCode::NOT_FOUND);

  std::lock_guard<std::mutex> lock(handler->mu);
  EXPECT_EQ(handler->methods, (std::vector<std::string>{"/test.Svc/Ok", "/test.Svc/NotFound"}));
  EXPECT_EQ(handler->bound, (std::vector<bool>{false, false}));
  // Each call: one begin first, one end last, and every event in the context TagRPC returned.
  std::vector<std::vector<Event>> calls(1);
  // Cuts the flat event list after each end event. Two calls leave three groups, the last one
  // empty and removed below; an event after an end would start the next group and break its
  // begin-first check, or be dropped with the last group.
  for (const Event& e : handler->events) {
    calls.back().push_back(e);
    if (e.kind == RPCStats::Kind::kEnd) calls.emplace_back();
  }
  calls.pop_back();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& events : calls) {
    // Begin and end alone would make two, so at least one event must have been reported between
    // them.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, RPCStats::Kind::kBegin);
    EXPECT_EQ(events.back().kind, RPCStats::Kind::kEnd);
    for (const Event& e : events) EXPECT_EQ(e.tag, "tagged");
  }
  EXPECT_FALSE(calls[0].back().error);
  const base::Error& err = calls[1].back().error;
  // The gRPC status must be recoverable from the error with its code and message, not merely
  // turned into text.
  ASSERT_NE(base::grpcstatus::FindStatus(err), nullptr) << err.message();
  EXPECT_EQ(base::grpcstatus::FindStatus(err)->code, static_cast<int>(::grpc::StatusCode::NOT_FOUND));
  EXPECT_EQ(base::grpcstatus::FindStatus(err)->message, "not found: /test.Svc/NotFound");
}

TEST_F(StatsInterceptorTest, BoundContextReachesTheHandler) {
  auto handler = std::make_shared<FakeHandler>();
  auto channel = Channel(handler);
  // Uses the handler's own key, so finding it in TagRPC proves that the context travelled from the
  // binding to the interceptor. The value itself does not matter.
  const base::ContextPtr ctx = base::WithValue(base::Background(), &FakeHandler::key, std::string("x"));
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", &ctx).ok());
  std::lock_guard<std::mutex> lock(handler->mu);
  EXPECT_EQ(handler->bound, std::vector<bool>{true});
}

TEST_F(StatsInterceptorTest, PlatformHandlerEndsOneSpanPerCallWithTheErrorStatus) {
  // Declared before the channel, so the recorder is still there when the channel and its handler
  // are destroyed.
  telemetry::testing::ScopedRecorder recorder;
  auto channel = Channel(NewClientStatsHandler());
  ASSERT_TRUE(Call(channel, "/test.Svc/Ok", nullptr).ok());
  ASSERT_FALSE(Call(channel, "/test.Svc/NotFound", nullptr).ok());

  auto spans = recorder->Spans();
  ASSERT_EQ(spans.size(), 2u);
  // The span is named after the method without its leading slash: "/test.Svc/Ok" becomes
  // "test.Svc/Ok".
  EXPECT_EQ(spans[0].name, "test.Svc/Ok");
  EXPECT_TRUE(spans[0].ended);
  // A successful call leaves the span status unset rather than marking it as OK; only the failed
  // call sets one.
  EXPECT_EQ(spans[0].status, StatusCode::kUnset);
  EXPECT_EQ(spans[1].name, "test.Svc/NotFound");
  EXPECT_TRUE(spans[1].ended);
  EXPECT_EQ(spans[1].status, StatusCode::kError);
}

}  // namespace
}  // namespace cloud::platform::telemetry
