// Pools and dials against in-process gRPC servers over TLS on loopback. The test process trusts
// the TestCA through gRPC's default roots (tls_test_main.cc).
#include "cloud/transport/grpc/pool.h"

#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/testutil/read_file.h"
#include "cloud/platform/http/client.h"
#include "cloud/testing/local_ca.h"
#include "cloud/transport/grpc/call_creds.h"
#include "cloud/transport/hurm/apierror/testdata/failing_service.grpc.pb.h"
#include "cloud/transport/option/field_option.h"

namespace cloud::transport::grpc {
namespace {

namespace testpb = halvane::apierror::testing;
using option::ClientOptionPtr;
// Must match the service and method names of the generated Failing service, since Invoke finds the
// method by this path.
constexpr char kMethod[] = "/halvane.apierror.testing.Failing/Fail";

using base::testutil::ReadFile;

// What the server saw of one call.
struct SeenCall {
  // Holds the client's address and port, so two connections from one process have different
  // values.
  std::string peer;
  std::multimap<std::string, std::string> metadata;
};

// Calls arrive on server threads while the test reads the list, so both sides take the lock and
// calls() returns a copy.
class RecordingService final : public testpb::Failing::Service {
 public:
  ::grpc::Status Fail(::grpc::ServerContext* ctx, const testpb::FailRequest*, testpb::FailResponse*) override {
    SeenCall call;
    call.peer = ctx->peer();
    // The keys and values are views into the call's context and need not end in a null character,
    // so they are copied by length before the call returns.
    for (const auto& [k, v] : ctx->client_metadata()) call.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    return ::grpc::Status::OK;
  }
  std::vector<SeenCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<SeenCall> calls_;
};

// Serves one recording service on two ports, one with TLS and one in plain text, so a test can
// compare what reaches it over each. Port 0 lets the system choose, and the chosen numbers are in
// port_ and plain_port_ once BuildAndStart returns.
class TLSServer {
 public:
  TLSServer() {
    const testing::LocalCA& ca = testing::TestCA();
    ::grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({ReadFile(ca.server_key), ReadFile(ca.server_cert)});
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::SslServerCredentials(tls), &port_);
    builder.AddListeningPort("127.0.0.2:0", ::grpc::InsecureServerCredentials(), &plain_port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
  }
  // Shutdown waits for running calls to end, so no handler still uses service_ when the members
  // are destroyed.
  ~TLSServer() { server_->Shutdown(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string plain_address() const { return "127.0.0.2:" + std::to_string(plain_port_); }
  std::vector<SeenCall> calls() { return service_.calls(); }

 private:
  RecordingService service_;
  std::unique_ptr<::grpc::Server> server_;
  int port_ = 0, plain_port_ = 0;
};

// Wraps a function as a client option, which lets a test write any field of DialSettings directly.
ClientOptionPtr Edit(std::function<void(internal::DialSettings&)> edit) {
  return option::detail::MakeFieldOption([edit](internal::DialSettings& s) { edit(s); });
}

::grpc::Status Call(ConnPool& pool) {
  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  testpb::FailRequest req;
  testpb::FailResponse resp;
  // Goes through the pool's Invoke and not a stub on one channel, so each call also moves the
  // round-robin counter.
  return pool.Invoke(ctx, kMethod, req, &resp);
}

// Records every channel that a dial makes, and can fail a chosen dial.
class RecordingDial {
 public:
  // fail_at counts dials from 1; the default of -1 matches no dial.
  explicit RecordingDial(int fail_at = -1)
      : scoped_([this, fail_at](const base::ContextPtr&, const internal::DialConfig& config)
                    -> base::Result<std::shared_ptr<::grpc::Channel>> {
          configs.push_back(config);
          // The config is recorded first, so a failing dial counts in configs but not in channels:
          // with fail_at 3 they end at 3 and 2.
          if (static_cast<int>(configs.size()) == fail_at) return base::Fail(base::Error("dial number three failed"));
          channels.push_back(::grpc::CreateCustomChannel(config.target, config.credentials, config.args));
          return channels.back();
        }) {}
  std::vector<internal::DialConfig> configs;
  std::vector<std::shared_ptr<::grpc::Channel>> channels;

 private:
  // Declared last so that it is made after the vectors its function writes to and destroyed before
  // them. The function holds this, so the object must stay where it was made; the seam member
  // cannot be copied, which keeps it there.
  ScopedDialContext scoped_;
};

std::string ChannelArgString(const internal::DialConfig& config, const char* key) {
  const grpc_channel_args args = config.args.c_channel_args();
  for (size_t i = 0; i < args.num_args; ++i) {
    // The value is a union, so the type is checked before the string is read.
    if (std::string(args.args[i].key) == key && args.args[i].type == GRPC_ARG_STRING) return args.args[i].value.string;
  }
  return "";
}

TEST(DialPool, APoolOfThreeServesItsConnectionsInTurnStartingWithTheSecond) {
  TLSServer server;
  RecordingDial dial;
  const std::vector<ClientOptionPtr> opts = {option::WithEndpoint(server.address()), option::WithoutAuthentication(),
                                             Edit([](internal::DialSettings& s) { s.GRPCConnPoolSize = 3; })};
  auto pool = DialPool(base::Background(), opts).value();
  ASSERT_EQ(pool->Num(), 3);
  ASSERT_EQ(dial.channels.size(), 3u);
  // The counter runs 1, 2, 3, 4, and modulo 3 that gives 1, 2, 0, 1. These four steps also fix
  // where the real calls start: 5 % 3 = 2.
  for (int want : {1, 2, 0, 1}) EXPECT_EQ(pool->Conn(), dial.channels[want]);

  // Each channel is a connection of its own: calls 5 to 8 go to 2, 0, 1, 2.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Call(*pool).ok());
  const std::vector<SeenCall> calls = server.calls();
  ASSERT_EQ(calls.size(), 4u);
  // gRPC can let channels with equal targets and arguments share one connection, so distinct
  // channel pointers would not prove separate connections. Distinct peers at the server do.
  EXPECT_NE(calls[0].peer, calls[1].peer);
  EXPECT_NE(calls[1].peer, calls[2].peer);
  EXPECT_NE(calls[0].peer, calls[2].peer);
  // Calls 5 and 8 both go to channel 2, which reuses its connection.
  EXPECT_EQ(calls[3].peer, calls[0].peer);

  // An error that tests false means success.
  EXPECT_FALSE(pool->Close());
  EXPECT_EQ(pool->Conn(), nullptr);
}

TEST(DialPool, AFailingDialClosesTheConnectionsMadeBeforeIt) {
  TLSServer server;
  // Weak pointers watch the channels without keeping them alive.
  std::vector<std::weak_ptr<::grpc::Channel>> made;
  {
    RecordingDial dial(/*fail_at=*/3);
    const std::vector<ClientOptionPtr> opts = {option::WithEndpoint(server.address()), option::WithoutAuthentication(),
                                               Edit([](internal::DialSettings& s) { s.GRPCConnPoolSize = 3; })};
    auto pool = DialPool(base::Background(), opts);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "dial number three failed");
    ASSERT_EQ(dial.channels.size(), 2u);
    for (auto& c : dial.channels) made.emplace_back(c);
    // The recorder holds the channels too. Its references have to go, after the weak pointers are
    // taken, or the channels would outlive the pool's release and the check below would fail.
    dial.channels.clear();
  }
  for (auto& c : made) EXPECT_TRUE(c.expired());
}

TEST(DialPool, OneConnectionWhenNoSizeIsGiven) {
  TLSServer server;
  RecordingDial dial;
  const std::vector<ClientOptionPtr> opts = {option::WithEndpoint(server.address()), option::WithoutAuthentication()};
  auto pool = DialPool(base::Background(), opts).value();
  EXPECT_EQ(pool->Num(), 1);
  // Num() of 1 would also fit a round-robin pool with one connection, so the type is checked as
  // well.
  EXPECT_NE(dynamic_cast<SingleConnPool*>(pool.get()), nullptr);
  EXPECT_TRUE(Call(*pool).ok());
  // Read after the call, so it also shows that calling does not dial again.
  EXPECT_EQ(dial.configs.size(), 1u);
}

TEST(DialPool, ReadyPoolsAndConnectionsAreUsedUnchanged) {
  auto ready = std::make_shared<SingleConnPool>(nullptr);
  RecordingDial dial;
  const std::vector<ClientOptionPtr> with_pool = {Edit([&](internal::DialSettings& s) { s.GRPCConnPool = ready; })};
  EXPECT_EQ(DialPool(base::Background(), with_pool).value(), ready);
  // Nothing needs to listen on this port: a channel connects only when it is used, and the test
  // just compares pointers.
  auto conn = ::grpc::CreateChannel("127.0.0.1:1", ::grpc::InsecureChannelCredentials());
  const std::vector<ClientOptionPtr> with_conn = {Edit([&](internal::DialSettings& s) { s.GRPCConn = conn; })};
  auto pool = DialPool(base::Background(), with_conn).value();
  EXPECT_EQ(pool->Conn(), conn);
  // The recorder was in place for both pools, so an empty list shows that neither one dialed.
  EXPECT_TRUE(dial.configs.empty());
}

TEST(DialPool, ErrorsOfTheSettingsAndTheDialComeBackUnchanged) {
  auto http_client = std::make_shared<const platform::http::Client>(nullptr);
  struct Case {
    std::vector<ClientOptionPtr> opts;
    std::string want;
  };
  // The two cases differ by one gRPC dial option. Without it the refusal is the one that dial
  // gives for an HTTP client; with it the more specific message must come out instead.
  const std::vector<Case> cases = {
      {{option::WithHTTPClient(http_client)}, "unsupported HTTP client specified"},
      {{option::WithHTTPClient(http_client), option::WithGRPCDialOption([](internal::DialConfig&) {})},
       "WithHTTPClient is incompatible with gRPC dial options"},
  };
  for (const Case& c : cases) {
    auto pool = DialPool(base::Background(), c.opts);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), c.want);
  }
}

TEST(DialPool, TheUserAgentComesAfterTheCallersDialOptions) {
  TLSServer server;
  RecordingDial dial;
  std::string seen_by_caller = "unset";
  const std::vector<ClientOptionPtr> opts = {
      option::WithEndpoint(server.address()), option::WithoutAuthentication(), option::WithUserAgent("app/1.0"),
      option::WithGRPCDialOption([&](internal::DialConfig& config) {
        // Notes the user agent at the moment the caller's option runs. If "app/1.0" were already
        // there, the dial would have set its own too early.
        seen_by_caller = ChannelArgString(config, GRPC_ARG_PRIMARY_USER_AGENT_STRING);
        // SetUserAgentPrefix writes in front of what is there. The caller's text goes before
        // gRPC's own, then the dial's before that, giving "app/1.0 caller/2.0 " and the rest. The
        // opposite order would give "caller/2.0 app/1.0 ".
        config.args.SetUserAgentPrefix("caller/2.0");
      })};
  auto pool = DialPool(base::Background(), opts).value();
  ASSERT_TRUE(Call(*pool).ok());
  EXPECT_FALSE(seen_by_caller.starts_with("app/")) << seen_by_caller;
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Finding "caller/2.0" here also proves that the caller's option ran, which the check on
  // seen_by_caller cannot do, since its starting value "unset" would pass.
  EXPECT_TRUE(calls[0].metadata.find("user-agent")->second.starts_with("app/1.0 caller/2.0 "))
      << calls[0].metadata.find("user-agent")->second;
}

TEST(DialPool, APIKeysTravelWithTheRequestReasonOverTLSOnly) {
  TLSServer server;
  const std::vector<ClientOptionPtr> opts = {option::WithEndpoint(server.address()),
                                             Edit([](internal::DialSettings& s) {
                                               s.APIKey = "key-123";
                                               s.RequestReason = "audit";
                                               // Set so that its absence at the server means
                                               // something: calls with an API key must not carry
                                               // the quota project.
                                               s.QuotaProject = "not-on-key-calls";
                                             })};
  auto pool = DialPool(base::Background(), opts).value();
  ASSERT_TRUE(Call(*pool).ok());
  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].metadata.find("x-hlvn-api-key")->second, "key-123");
  EXPECT_EQ(calls[0].metadata.find("x-hlvn-request-reason")->second, "audit");
  EXPECT_EQ(calls[0].metadata.count("x-hlvn-user-project"), 0u);

  // gRPC refuses to send the key on a connection without transport security.
  auto plain = ::grpc::CreateChannel(server.plain_address(), ::grpc::InsecureChannelCredentials());
  ::grpc::ClientContext ctx;
  // Attached to the call and not to the channel, so the plain-text channel itself is created
  // normally and the refusal comes when the call is made.
  ctx.set_credentials(APIKeyCredentials("key-123", ""));
  testpb::FailResponse resp;
  const ::grpc::Status st = testpb::Failing::NewStub(plain)->Fail(&ctx, testpb::FailRequest(), &resp);
  EXPECT_EQ(st.error_code(), ::grpc::StatusCode::UNAUTHENTICATED) << st.error_message();
  // Still the one call from the TLS part, so the refused call never reached the service and the
  // status came from the client side.
  EXPECT_EQ(server.calls().size(), 1u);
}

// Empty errors in the list are not counted. The text is that of the first real error plus the
// number of the others: {a, b, c} gives 3 - 1 = 2 others, and exactly one other takes the
// singular.
TEST(MultiError, TextsByCount) {
  const base::Error a("a failed"), b("b failed"), c("c failed");
  struct Case {
    std::vector<base::Error> errs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "(0 errors)"},
      {{base::Error(), base::Error()}, "(0 errors)"},
      {{a}, "a failed"},
      {{base::Error(), b}, "b failed"},
      {{a, b}, "a failed (and 1 other error)"},
      {{a, b, c}, "a failed (and 2 other errors)"},
  };
  for (const Case& k : cases) EXPECT_EQ(MultiErrorText(k.errs), k.want);
  // A list with only empty errors makes no error at all, although MultiErrorText has the text "(0
  // errors)" for it.
  EXPECT_FALSE(MultiError({base::Error()}));
  EXPECT_EQ(MultiError({a, b}).message(), "a failed (and 1 other error)");
}

}  // namespace
}  // namespace cloud::transport::grpc
