// The key-management client against the Python key-management service over TLS on loopback,
// which unwraps keys that openssl wrapped and logs every call's metadata and deadline.
#include "cloud/kms/client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/base64/base64.h"
#include "base/grpcstatus/grpcstatus.h"
#include "base/testutil/temp_dir.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/kms/testing/fake_kms.h"
#include "cloud/platform/telemetry/grpc_client.h"
#include "cloud/testing/local_ca.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/cloudlib/version.h"
#include "cloud/transport/grpc/call_creds.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/call_option.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace cloud::kms {
namespace {

namespace option = transport::option;
using testing::FakeKMS;
// Start hands this name to the server with the key's file, and Decrypt puts it into each request.
constexpr char kKeyName[] = "projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1";

// The header of a client on which SetClientInfo was not called. The version numbers are written
// out, so a change of kClientVersion or of the call library's version has to be made here too.
std::string ExpectedAPIClient() {
  return "hvx-go/" + transport::cloudlib::RuntimeVersion() + " hvapic/0.1.0 hurm/2.24.0 grpc/" + ::grpc::Version();
}

// Each test starts its own server with the failures it needs, then dials it with explicit options.
// The server's log afterwards tells how many attempts were made and what each one carried.
class KMSAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override { key_ = testing::MakeRSAKey(dir_.path().string(), "kek"); }

  // Adds the key to the test's own arguments. A failed start is recorded and gives null, which the
  // tests check before going on.
  std::unique_ptr<FakeKMS> Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--key", std::string(kKeyName) + "=" + key_.private_pem});
    auto kms = FakeKMS::Start(std::move(args));
    EXPECT_TRUE(kms) << kms.error().message();
    return kms ? std::move(*kms) : nullptr;
  }

  // A client of `kms` with `extra` options after its endpoint.
  std::unique_ptr<KeyManagementClient> Client(const FakeKMS& kms, std::vector<option::ClientOptionPtr> extra) {
    // New places these after its defaults, so this endpoint is used in place of the deployment's.
    std::vector<option::ClientOptionPtr> opts = {option::WithEndpoint(kms.address())};
    opts.insert(opts.end(), extra.begin(), extra.end());
    auto client = KeyManagementClient::New(base::Background(), opts);
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  // Takes the context from the test, because several tests depend on whether it has a deadline and
  // how long that is.
  base::Result<pb::AsymmetricDecryptResponse> Decrypt(KeyManagementClient& client, const base::ContextPtr& ctx,
                                                      const std::string& ciphertext) {
    pb::AsymmetricDecryptRequest req;
    req.set_name(kKeyName);
    req.set_ciphertext(ciphertext);
    return client.AsymmetricDecrypt(ctx, req);
  }

  base::testutil::TempDir dir_{"kms_test"};
  testing::RSAKeyFiles key_;
  // Pauses of 1 ns, so that retries follow at once.
  transport::hurm::ScopedPauseDraw no_pauses_{[](std::int64_t) { return 0; }};
};

// Per-call credentials given explicitly, as a dial option (beside WithoutAuthentication, which
// keeps the transport's own out).
option::ClientOptionPtr BearerToken(const std::string& token) {
  // The token is copied into the lambda, which runs when a client dials, after this function has
  // returned.
  return option::WithGRPCDialOption([token](transport::internal::DialConfig& config) {
    // Wraps the channel credentials already in the configuration instead of replacing them, so the
    // connection keeps its TLS and each call gains the token.
    config.credentials = ::grpc::CompositeChannelCredentials(
        config.credentials, transport::grpc::StaticMetadataCredentials({{"authorization", "Bearer " + token}}));
  });
}

TEST_F(KMSAgainstFake, UnavailableTwiceThenTheKeyInThreeAttempts) {
  // "UNAVAILABLE:2" makes the server refuse two calls. Code 14 is retried, so the third attempt
  // brings the key and the log holds three entries.
  auto kms = Start({"--fail", "UNAVAILABLE:2", "--expect-token", "tok-1", "--expect-api-client", ExpectedAPIClient()});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication(), BearerToken("tok-1")});
  ASSERT_NE(client, nullptr);
  const std::string dek = "0123456789abcdef0123456789abcdef";
  const std::string wrapped = testing::WrapForKey(key_, dek);
  // Bounds the retries, in case the server goes on failing.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));

  auto resp = Decrypt(*client, ctx, wrapped);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->plaintext(), dek);
  const auto calls = kms->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].outcome, "UNAVAILABLE");
  EXPECT_EQ(calls[1].outcome, "UNAVAILABLE");
  EXPECT_EQ(calls[2].outcome, "OK");
  EXPECT_EQ(calls[2].name, kKeyName);
  // The log is text and holds the ciphertext in base64, while `wrapped` is raw bytes.
  EXPECT_EQ(calls[2].ciphertext, base::base64::Encode(base::AsBytes(wrapped)));
  EXPECT_EQ(calls[2].Values("x-hlvn-api-client"), std::vector<std::string>{ExpectedAPIClient()});
  EXPECT_EQ(calls[2].Values("authorization"), std::vector<std::string>{"Bearer tok-1"});
}

// Keeps the "rpc_method" telemetry value of each call's context as the interceptors see it.
class SeenMethods final : public platform::telemetry::StatsHandler {
 public:
  // Runs as each attempt's RPC begins. It sees the caller's value because AsymmetricDecrypt binds
  // the attempt's context to the gRPC call; "(none)" in the list would mean that this link is
  // broken.
  base::ContextPtr TagRPC(base::ContextPtr ctx, const platform::telemetry::RPCTagInfo&) override {
    // Interceptors may run on another thread than the test's, so the list is written and read
    // under the lock.
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(transport::hurm::callctx::TelemetryFromContext(ctx, "rpc_method").value_or("(none)"));
    return ctx;
  }
  void HandleRPC(const base::ContextPtr&, const platform::telemetry::RPCStats&) override {}
  base::ContextPtr TagConn(base::ContextPtr ctx, const platform::telemetry::ConnTagInfo&) override { return ctx; }
  void HandleConn(const base::ContextPtr&, const platform::telemetry::ConnStats&) override {}
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(KMSAgainstFake, EveryAttemptRunsInTheCallersContextForTheConnectionsInterceptors) {
  // One failure followed by a success makes two attempts, hence two equal entries at the end.
  auto kms = Start({"--fail", "UNAVAILABLE:1", "--expect-token", "tok-1"});
  ASSERT_NE(kms, nullptr);
  auto handler = std::make_shared<SeenMethods>();
  auto client = Client(*kms, {option::WithoutAuthentication(), BearerToken("tok-1"),
                              option::WithGRPCDialOption([handler](transport::internal::DialConfig& config) {
                                // The lambda holds its own share of the handler, so the
                                // interceptor and the test look at the same object.
                                config.interceptors.push_back(platform::telemetry::NewStatsHandlerInterceptor(handler));
                              })});
  ASSERT_NE(client, nullptr);
  // This context has no deadline, so the client derives one with its 60 seconds from it; the value
  // has to be visible through the derived context as well.
  auto ctx = transport::hurm::callctx::WithTelemetryContext(base::Background(), {"rpc_method", "kms.Decrypt"});
  ASSERT_TRUE(Decrypt(*client, ctx, testing::WrapForKey(key_, "k")));
  std::lock_guard<std::mutex> lock(handler->mu);
  EXPECT_EQ(handler->seen, (std::vector<std::string>{"kms.Decrypt", "kms.Decrypt"}));
}

TEST_F(KMSAgainstFake, CodesOtherThanUnavailableAndDeadlineAreFinal) {
  auto kms = Start({"--expect-token", "right"});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication(), BearerToken("wrong")});
  ASSERT_NE(client, nullptr);
  // With the default 60 seconds there would be ample time for retries, so the single logged call
  // shows that the code itself was final.
  auto resp = Decrypt(*client, base::Background(), testing::WrapForKey(key_, "k"));
  ASSERT_FALSE(resp);
  // 16 is UNAUTHENTICATED, which is not among the retried codes 14 and 4.
  EXPECT_EQ(base::grpcstatus::StatusCode(resp.error()), 16) << resp.error().message();
  EXPECT_EQ(kms->Calls().size(), 1u);
}

TEST_F(KMSAgainstFake, ErrorInfoDetailsGiveTheReasonAndTheLastLine) {
  // The parts are the code, the number of calls to fail, and the reason and domain that come back
  // in the error's details.
  auto kms = Start({"--fail", "PERMISSION_DENIED:1:KEY_DISABLED:kms.test"});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication()});
  ASSERT_NE(client, nullptr);
  auto resp = Decrypt(*client, base::Background(), testing::WrapForKey(key_, "k"));
  ASSERT_FALSE(resp);
  // Looks for an APIError within the returned error and gives null when there is none, so the
  // pointer is asserted before use.
  const auto* api = base::As<transport::hurm::apierror::APIError>(resp.error());
  ASSERT_NE(api, nullptr) << resp.error().message();
  EXPECT_EQ(api->Reason(), "KEY_DISABLED");
  EXPECT_EQ(api->Domain(), "kms.test");
  // 7 is PERMISSION_DENIED: the status code can still be read when the error has been parsed into
  // an APIError.
  EXPECT_EQ(base::grpcstatus::StatusCode(resp.error()), 7);
  const std::string text = resp.error().message();
  EXPECT_TRUE(text.ends_with("\nerror details: name = ErrorInfo reason = KEY_DISABLED domain = kms.test metadata = map[]"))
      << text;
  EXPECT_EQ(kms->Calls().size(), 1u);
}

// An attempt that runs out of time could end with gRPC's own DEADLINE_EXCEEDED status. The client
// asks the context first, so the caller gets the context's error, which base::Is can recognise.
TEST_F(KMSAgainstFake, AShortDeadlineEndsTheCallWithTheContextsError) {
  auto kms = Start({"--fail", "HANG:5"});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication()});
  ASSERT_NE(client, nullptr);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(300));
  auto resp = Decrypt(*client, ctx, testing::WrapForKey(key_, "k"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), base::kErrDeadlineExceeded)) << resp.error().message();
}

// Three calls on one client, with the variable unset, "true" and "yes". This works because the
// client reads the variable on each call and not when it is made.
TEST_F(KMSAgainstFake, AContextWithoutDeadlineGetsSixtySecondsUnlessSwitchedOff) {
  auto kms = Start({});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication()});
  ASSERT_NE(client, nullptr);
  const std::string wrapped = testing::WrapForKey(key_, "k");
  ASSERT_TRUE(Decrypt(*client, base::Background(), wrapped));
  {
    cloud::testing::ScopedEnv off("HALVANE_API_GO_EXPERIMENTAL_DISABLE_DEFAULT_DEADLINE", "true");
    ASSERT_TRUE(Decrypt(*client, base::Background(), wrapped));
  }
  {
    // Not a boolean: the default deadline stays.
    cloud::testing::ScopedEnv odd("HALVANE_API_GO_EXPERIMENTAL_DISABLE_DEFAULT_DEADLINE", "yes");
    ASSERT_TRUE(Decrypt(*client, base::Background(), wrapped));
  }
  const auto calls = kms->Calls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_TRUE(calls[0].time_remaining.has_value());
  // Some of the 60 seconds has passed by the time the server looks; the lower bound allows 10
  // seconds for a slow machine.
  EXPECT_GT(*calls[0].time_remaining, 50.0);
  EXPECT_LE(*calls[0].time_remaining, 60.0);
  EXPECT_FALSE(calls[1].time_remaining.has_value()) << *calls[1].time_remaining;
  EXPECT_TRUE(calls[2].time_remaining.has_value());
}

TEST_F(KMSAgainstFake, AClosedClientFailsItsCalls) {
  auto kms = Start({});
  ASSERT_NE(kms, nullptr);
  auto client = Client(*kms, {option::WithoutAuthentication()});
  ASSERT_NE(client, nullptr);
  EXPECT_NE(client->Connection(), nullptr);
  // An empty error converts to false, so this expects Close to succeed.
  EXPECT_FALSE(client->Close());
  EXPECT_EQ(client->Connection(), nullptr);
  // Returns at once although the context has no deadline: a missing connection is reported as code
  // 1, which is not retried.
  EXPECT_FALSE(Decrypt(*client, base::Background(), testing::WrapForKey(key_, "k")));
  EXPECT_TRUE(kms->Calls().empty());
}

// With no endpoint option the client dials the deployment's endpoint, and the deployment's own
// roots, when it has them, decide whom its TLS trusts (this process's default roots are the
// TestCA, which the fake's certificate comes from).
TEST_F(KMSAgainstFake, TheDeploymentsEndpointAndRootsDecide) {
  auto kms = Start({});
  ASSERT_NE(kms, nullptr);
  const std::string wrapped = testing::WrapForKey(key_, "k");
  struct Case {
    const char* name;
    std::optional<std::string> roots;
    bool reaches;
  } cases[] = {
      {"the default roots", std::nullopt, true},
      {"the deployment's roots", cloud::testing::TestCA().ca_pem, true},
      {"another CA as the deployment's roots", cloud::testing::TestCA().other_ca_pem, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a copy of the values in force, so that everything but the three fields set below
    // stays as it was.
    deployment::Values values = deployment::Get();
    values.kms_endpoint_template = kms->address();
    // Both endpoints lead to the fake, so the case does not depend on which of them the dial
    // picks.
    values.kms_mtls_endpoint = kms->address();
    values.root_cas_pem = c.roots;
    // Stays in force for the dial and the call. `client` is declared after it and is therefore
    // destroyed before the old values return.
    deployment::testing::ScopedValues scoped(std::move(values));
    // Names no endpoint, which is why the fixture's Client is not used here.
    const std::vector<option::ClientOptionPtr> opts = {option::WithoutAuthentication()};
    auto client = KeyManagementClient::New(base::Background(), opts);
    ASSERT_TRUE(client) << client.error().message();
    // An untrusted server fails every attempt, which is retried until this deadline.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(500));
    auto resp = Decrypt(**client, ctx, wrapped);
    EXPECT_EQ(static_cast<bool>(resp), c.reaches) << (resp ? "" : resp.error().message());
    if (resp) {
      EXPECT_EQ(resp->plaintext(), "k");
    }
    cancel();
  }
  // Two of the three cases reach the service. In the third the TLS handshake fails before a
  // request is sent, so even its retries leave nothing in the log.
  EXPECT_EQ(kms->Calls().size(), 2u);
}

}  // namespace
}  // namespace cloud::kms
