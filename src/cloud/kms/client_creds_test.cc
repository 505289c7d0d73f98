// The key-management client on its default road: credentials found through
// HALVANE_APPLICATION_CREDENTIALS, checked at the Python key-management service over TLS.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/grpcstatus/grpcstatus.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"
#include "cloud/deployment/deployment.h"
#include "cloud/kms/client.h"
#include "cloud/kms/testing/fake_kms.h"
#include "cloud/testing/loopback_server.h"
#include "cloud/testing/scoped_env.h"
#include "cloud/transport/cloudlib/version.h"

namespace cloud::kms {
namespace {

namespace option = transport::option;
using ::cloud::testing::ScopedEnv;
// The same text goes into the server's --key argument and into each request, so the two always
// name one key.
constexpr char kDefaultCredentialsKeyName[] = "projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/2";

using base::testutil::ReadFile;

// Gives each test a fresh key pair for the service's key and an environment without the variables
// that could change how credentials are chosen. A test writes its credentials file first, then
// starts the server, then makes the client, because the client looks for the file while it is
// being made.
class KMSDefaultCredentials : public ::testing::Test {
 protected:
  void SetUp() override { kek_ = testing::MakeRSAKey(dir_.path().string(), "kek"); }

  // Writes `doc` as the credentials file that HALVANE_APPLICATION_CREDENTIALS names.
  void UseCredentialsFile(const nlohmann::json& doc) {
    const std::string path = dir_.Path("credentials.json");
    // The temporary stream closes at the end of this statement, so the whole document is on disk
    // before a client reads it. A second use overwrites the same file.
    std::ofstream(path) << doc.dump();
    // emplace destroys the earlier ScopedEnv before making the new one, so the settings of two
    // passes of a loop never overlap.
    creds_env_.emplace("HALVANE_APPLICATION_CREDENTIALS", path);
  }

  // Passes nothing but the endpoint, which leaves the client to find its credentials by itself. A
  // failed dial is recorded and gives null, so callers check the pointer before using it.
  std::unique_ptr<KeyManagementClient> Client(const testing::FakeKMS& kms) {
    const std::vector<option::ClientOptionPtr> opts = {option::WithEndpoint(kms.address())};
    auto client = KeyManagementClient::New(base::Background(), opts);
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  base::Result<pb::AsymmetricDecryptResponse> Decrypt(KeyManagementClient& client, const std::string& ciphertext) {
    pb::AsymmetricDecryptRequest req;
    req.set_name(kDefaultCredentialsKeyName);
    req.set_ciphertext(ciphertext);
    // Keeps a failing call from being retried for the client's own default of 60 seconds.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
    return client.AsymmetricDecrypt(ctx, req);
  }

  // Declared first and so destroyed last: the key files and the credentials file lie in this
  // folder, and creds_env_ goes before it.
  base::testutil::TempDir dir_{"kms_creds_test"};
  testing::RSAKeyFiles kek_;
  // nullopt stands for an unset variable, so the settings of whoever runs the tests do not leak
  // into them.
  ScopedEnv no_quota_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  ScopedEnv no_universe_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  ScopedEnv no_disable_{"HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB", std::nullopt};
  ScopedEnv no_enable_{"HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", std::nullopt};
  std::optional<ScopedEnv> creds_env_;
};

// The account's key signs a token that goes to the service directly, with no exchange at a token
// endpoint. The server is given the public half, and the claims it logs show the issuer and the
// scopes.
TEST_F(KMSDefaultCredentials, AServiceAccountSignsItsOwnJWTWithTheDefaultScopes) {
  // A token endpoint that must stay unasked.
  cloud::testing::LoopbackServer token_endpoint;
  // A second key pair beside kek_: this one signs tokens, while kek_ wraps and unwraps the
  // plaintext.
  const testing::RSAKeyFiles signer = testing::MakeRSAKey(dir_.path().string(), "sa");
  for (const std::optional<std::string>& quota : {std::optional<std::string>(), std::optional<std::string>("billed")}) {
    SCOPED_TRACE(quota.value_or("no quota project"));
    nlohmann::json doc = {{"type", "service_account"},
                          {"project_id", "p"},
                          {"private_key_id", "kid-7"},
                          {"private_key", ReadFile(signer.private_pem)},
                          {"client_email", "kms-user@p.example"},
                          {"client_id", "1234"},
                          {"token_uri", token_endpoint.URL("/token")}};
    // Left out of the document in the first pass, which then expects no "x-hlvn-user-project"
    // header; the second pass expects "billed".
    if (quota) doc["quota_project_id"] = *quota;
    UseCredentialsFile(doc);
    auto kms = testing::FakeKMS::Start({"--key", std::string(kDefaultCredentialsKeyName) + "=" + kek_.private_pem, "--jwt-public-key",
                                        signer.public_pem});
    ASSERT_TRUE(kms) << kms.error().message();
    auto client = Client(**kms);
    ASSERT_NE(client, nullptr);
    auto resp = Decrypt(*client, testing::WrapForKey(kek_, "clear key"));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->plaintext(), "clear key");

    const auto calls = (*kms)->Calls();
    // Each pass starts its own server with its own log, so the second pass also counts one call,
    // not two.
    ASSERT_EQ(calls.size(), 1u);
    const testing::LoggedCall& call = calls[0];
    EXPECT_EQ(call.jwt_header.value("kid", ""), "kid-7");
    EXPECT_EQ(call.jwt_header.value("alg", ""), "RS256");
    EXPECT_EQ(call.jwt_claims.value("iss", ""), "kms-user@p.example");
    EXPECT_EQ(call.jwt_claims.value("sub", ""), "kms-user@p.example");
    // Both scopes stand in one claim, parted by a space, in the order in which
    // DefaultClientOptions lists them.
    EXPECT_EQ(call.jwt_claims.value("scope", ""),
              deployment::CloudPlatformScope() + " " + deployment::Scope("cloudkms"));
    EXPECT_TRUE(call.jwt_claims.contains("iat"));
    EXPECT_TRUE(call.jwt_claims.contains("exp"));
    // Compares the list of values, so a header sent twice would fail here as well as a wrong text.
    EXPECT_EQ(call.Values("x-hlvn-api-client"),
              std::vector<std::string>{"hvx-go/" + transport::cloudlib::RuntimeVersion() +
                                       " hvapic/0.1.0 hurm/2.24.0 grpc/" + ::grpc::Version()});
    EXPECT_EQ(call.Values("x-hlvn-user-project"),
              quota ? std::vector<std::string>{*quota} : std::vector<std::string>{});
  }
  EXPECT_TRUE(token_endpoint.Requests().empty());
}

// The token is good for 3600 seconds, far longer than the test runs, so the first call's refresh
// has to serve the other 99 too.
TEST_F(KMSDefaultCredentials, AnAuthorizedUserRefreshesOnceForAHundredCalls) {
  cloud::testing::LoopbackServer token_endpoint;
  token_endpoint.Script({{.headers = {{"Content-Type", "application/json"}},
                          .body = R"({"access_token":"user-token-1","token_type":"Bearer","expires_in":3600})"}});
  UseCredentialsFile({{"type", "authorized_user"},
                      {"client_id", "cid"},
                      {"client_secret", "csecret"},
                      {"refresh_token", "rt-1"},
                      {"token_uri", token_endpoint.URL("/token")}});
  // The server is told which token to expect, so the successes below show that the refreshed token
  // travelled with the calls.
  auto kms = testing::FakeKMS::Start({"--key", std::string(kDefaultCredentialsKeyName) + "=" + kek_.private_pem, "--expect-token",
                                      "user-token-1"});
  ASSERT_TRUE(kms) << kms.error().message();
  auto client = Client(**kms);
  ASSERT_NE(client, nullptr);
  // Wrapped once outside the loop, because each wrapping starts an openssl process; the same
  // ciphertext can be unwrapped any number of times.
  const std::string wrapped = testing::WrapForKey(kek_, "k");
  for (int i = 0; i < 100; ++i) {
    auto resp = Decrypt(*client, wrapped);
    ASSERT_TRUE(resp) << i << ": " << resp.error().message();
  }
  EXPECT_EQ((*kms)->Calls().size(), 100u);
  const auto refreshes = token_endpoint.Requests();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_NE(refreshes[0].body.find("refresh_token=rt-1"), std::string::npos) << refreshes[0].body;
}

// A refused refresh grant is the credentials' failure, not an unavailable service: the call
// fails at once as unauthenticated, the grant asked once and nothing sent to the service.
TEST_F(KMSDefaultCredentials, ARefusedGrantFailsAtOnceUnauthenticated) {
  cloud::testing::LoopbackServer token_endpoint;
  // Answers each request alike, so that a repeated grant would be counted below.
  token_endpoint.Handle([](const cloud::testing::RecordedRequest&) {
    return cloud::testing::Reply{.status = 400,
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = R"({"error":"invalid_grant"})"};
  });
  UseCredentialsFile({{"type", "authorized_user"},
                      {"client_id", "cid"},
                      {"client_secret", "csecret"},
                      {"refresh_token", "rt-1"},
                      {"token_uri", token_endpoint.URL("/token")}});
  auto kms = testing::FakeKMS::Start({"--key", std::string(kDefaultCredentialsKeyName) + "=" + kek_.private_pem});
  ASSERT_TRUE(kms) << kms.error().message();
  auto client = Client(**kms);
  ASSERT_NE(client, nullptr);
  auto resp = Decrypt(*client, testing::WrapForKey(kek_, "k"));
  ASSERT_FALSE(resp);
  // 16 is UNAUTHENTICATED. The client gives the failure this code before the retryer sees it;
  // under 14 the call would be repeated until the 30-second deadline.
  EXPECT_EQ(base::grpcstatus::StatusCode(resp.error()), 16) << resp.error().message();
  EXPECT_NE(resp.error().message().find("invalid_grant"), std::string::npos) << resp.error().message();
  EXPECT_EQ(token_endpoint.Requests().size(), 1u);
  EXPECT_TRUE((*kms)->Calls().empty());
}

}  // namespace
}  // namespace cloud::kms
