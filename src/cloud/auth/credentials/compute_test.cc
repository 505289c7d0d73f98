/*
 * Runs ComputeCredentials against a scripted fake metadata server and checks both what is asked
 * and what comes back. Each test scripts its answers through Serve, builds credentials, calls
 * them, and then inspects the token, the error or the server's request log. The metadata package
 * keeps state for the process, so the fixture resets it around each test. The last test adds a TLS
 * server for the boundary lookup.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/credentials/detect.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/regionalaccessboundary/regionalaccessboundary.h"
#include "cloud/auth/internal/regionalaccessboundary/testing/testing.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials {
namespace {

using cloud::testing::LoggedRequest;
using ::cloud::auth::metadata::testing::FakeServer;
using cloud::testing::PythonServer;
using cloud::testing::ScopedEnv;

// Used both as a key of the server's script and in the expected targets. The constant in
// compute.cc is private to that file, so a changed path has to be changed here too.
constexpr std::string_view kTokenPath = "instance/service-accounts/default/token";

class ComputeCredentialsTest : public ::testing::Test {
 protected:
  // The probe result and the project id outlive a single client; without the reset, one test's
  // answers could satisfy the next test's lookups.
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }

  // Starts the fake metadata server with `script` and points HVRK_METADATA_HOST at it.
  void Serve(const nlohmann::json& script) {
    // The old server is gone before a new one starts, so a test may call Serve repeatedly and each
    // call begins with an empty log.
    server_.reset();
    auto started = FakeServer::Start(script.dump());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
  }
  // Needs a server started by Serve. Targets come in log order and include the query string.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const LoggedRequest& r : server_->Log()) out.push_back(r.target);
    return out;
  }
  // The script wants a list of replies for each path. This makes a list of one, whose body is the
  // JSON serialized to text, as it would travel over HTTP.
  static nlohmann::json TokenReply(nlohmann::json body) { return {{{"body", body.dump()}}}; }

  base::ContextPtr ctx_ = base::Background();
  std::unique_ptr<FakeServer> server_;
  // Credentials fall back to these when a provider gives nothing.
  ScopedEnv no_project_{"HALVANE_CLOUD_PROJECT", std::nullopt};
  // A quota project in the surrounding environment would otherwise replace the empty one that the
  // properties test expects.
  ScopedEnv no_quota_project_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
};

TEST_F(ComputeCredentialsTest, TheTokenQuery) {
  Serve({{kTokenPath, TokenReply({{"access_token", "at"}, {"expires_in", 3600}, {"token_type", "Bearer"}})}});
  struct Case {
    std::vector<std::string> scopes;
    TokenBindingType binding;
    std::string target;
  };
  const std::string path = "/computeMetadata/v1/" + std::string(kTokenPath);
  // The expected queries are in key order, not in the order the code sets them, and are
  // percent-encoded: ":" is %3A, "/" is %2F and the comma between scopes is %2C.
  const Case cases[] = {
      {{}, BindingNone, path},
      {{"https://a/x"}, BindingNone, path + "?scopes=https%3A%2F%2Fa%2Fx"},
      {{"s1", "s2"}, BindingMTLS, path + "?binding-enforcement=on&scopes=s1%2Cs2&transport=mtls"},
      {{}, BindingMTLS, path + "?binding-enforcement=on&transport=mtls"},
      {{}, BindingVardeck, path + "?transport=vardeck"},
      {{"s1"}, BindingVardeck, path + "?scopes=s1&transport=vardeck"},
  };
  for (const Case& c : cases) {
    DetectOptions opts;
    opts.Scopes = c.scopes;
    opts.TokenBinding = c.binding;
    // New credentials for each case start with an empty token cache, so each call really reaches
    // the server.
    auto token = ComputeCredentials(opts).value()->Token(ctx_);
    ASSERT_TRUE(token.has_value()) << token.error().message();
    auto targets = Targets();
    ASSERT_FALSE(targets.empty());
    // The log grows across the cases, so only its last entry belongs to the current one.
    EXPECT_EQ(targets.back(), c.target);
  }
}

TEST_F(ComputeCredentialsTest, TheTokenAndItsMarkers) {
  Serve({{kTokenPath, TokenReply({{"access_token", "at-1"}, {"expires_in", 3600}, {"token_type", "Bearer"}})}});
  // The exact moment of parsing is unknown, so the clock is read on both sides of the call. The
  // expiry must lie between the two readings, each moved on by 3600 seconds.
  auto before = platform::walltime::Now(*base::RealClock());
  auto creds = ComputeCredentials(DetectOptions{}).value();
  auto token = creds->Token(ctx_);
  auto after = platform::walltime::Now(*base::RealClock());
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->Value, "at-1");
  EXPECT_EQ(token->Type, "Bearer");
  EXPECT_GE(token->Expiry, before.Add(std::chrono::seconds(3600)));
  EXPECT_LE(token->Expiry, after.Add(std::chrono::seconds(3600)));
  EXPECT_EQ(token->MetadataString("auth.halvane.tokenSource"), "compute-metadata");
  EXPECT_EQ(token->MetadataString("auth.halvane.serviceAccount"), "default");
  EXPECT_FALSE(creds->JSON().has_value());

  // Every metadata-server token carries the one shared map.
  auto other = ComputeCredentials(DetectOptions{}).value()->Token(ctx_);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  // This compares the pointers, not the contents: two separate credentials must hold the very same
  // map.
  EXPECT_EQ(other->Metadata, token->Metadata);
}

// Three failures are told apart: a well-formed answer that lacks a token or a positive lifetime, a
// body that does not parse or has a wrong type, and a request the server refused. The message is
// compared by prefix because the parser's own reason follows it.
TEST_F(ComputeCredentialsTest, BadTokenAnswers) {
  struct Case {
    nlohmann::json reply;
    std::string error;
  };
  const Case cases[] = {
      {{{"body", R"({"access_token":"at","expires_in":0,"token_type":"Bearer"})"}},
       "credentials: incomplete token received from metadata"},
      {{{"body", R"({"access_token":"at","expires_in":-5})"}}, "credentials: incomplete token received from metadata"},
      {{{"body", R"({"access_token":"","expires_in":60})"}}, "credentials: incomplete token received from metadata"},
      {{{"body", R"({"expires_in":60})"}}, "credentials: incomplete token received from metadata"},
      {{{"body", "not json"}}, "credentials: invalid token JSON from metadata: "},
      {{{"body", R"({"access_token":"at","expires_in":"60"})"}}, "credentials: invalid token JSON from metadata: "},
      {{{"status", 403}, {"body", "denied"}}, "credentials: cannot fetch token: compute: Received 403 `denied`"},
  };
  for (const Case& c : cases) {
    // Each case gets its own server with a single reply, so no earlier answer can be served again.
    Serve({{kTokenPath, {c.reply}}});
    auto token = ComputeCredentials(DetectOptions{}).value()->Token(ctx_);
    ASSERT_FALSE(token.has_value()) << c.reply.dump();
    EXPECT_TRUE(token.error().message().starts_with(c.error)) << token.error().message();
  }
}

TEST_F(ComputeCredentialsTest, PropertiesComeFromTheMetadataServer) {
  // The trailing newline in the project reply is there to show that it is stripped from the
  // result.
  Serve({{"project/project-id", {{{"body", "proj-1\n"}}}}, {"universe/universe-domain", {{{"body", "u.example"}}}}});
  auto creds = ComputeCredentials(DetectOptions{}).value();
  // The second round repeats the lookups so that the counts below can prove the values were kept.
  for (int i = 0; i < 2; ++i) {
    auto project = creds->ProjectID(ctx_);
    ASSERT_TRUE(project.has_value()) << project.error().message();
    EXPECT_EQ(*project, "proj-1");
    auto universe = creds->UniverseDomain(ctx_);
    ASSERT_TRUE(universe.has_value()) << universe.error().message();
    EXPECT_EQ(*universe, "u.example");
    auto quota = creds->QuotaProjectID(ctx_);
    ASSERT_TRUE(quota.has_value()) << quota.error().message();
    // These credentials have neither a quota provider nor a document, and the variable is unset,
    // so the result is an empty string and not an error.
    EXPECT_EQ(*quota, "");
  }
  auto targets = Targets();
  // Two rounds but one request each: the universe domain and the project id are fetched once and
  // then remembered.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/computeMetadata/v1/universe/universe-domain"), 1);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/computeMetadata/v1/project/project-id"), 1);
}


// With the boundary switch on, the VM's tokens carry a boundary looked up for its default service
// account, whose e-mail address and universe come from the metadata server.
TEST_F(ComputeCredentialsTest, TheBoundaryOfTheDefaultServiceAccount) {
  namespace boundary = internal::regionalaccessboundary;
  // The reset comes before the variable is set and before any credentials are built, so that a
  // switch value kept from earlier does not decide this test.
  boundary::testing::ResetSwitch();
  ScopedEnv on("HALVANE_AUTH_TRUST_BOUNDARY_ENABLED", "true");
  // The server knows no universe domain here, and the 404 must not stop the boundary lookup.
  Serve({{kTokenPath, TokenReply({{"access_token", "at-1"}, {"expires_in", 3600}, {"token_type", "Bearer"}})},
         {"instance/service-accounts/default/email", {{{"body", "vm-sa@p.example"}}}},
         {"universe/universe-domain", {{{"status", 404}}}}});
  auto iam = PythonServer::Start("allowed_locations_server.py",
                                 {"--answers", R"([{"body": "{\"encodedLocations\": \"0xVM\"}"}])"}, /*tls=*/true);
  ASSERT_TRUE(iam.has_value()) << iam.error().message();
  // Starting from a copy of the current values changes only the host of the lookup and leaves the
  // rest of the deployment as it was.
  deployment::Values values = deployment::Get();
  values.iam_credentials_host_template = "127.0.0.1:" + std::to_string((*iam)->port());
  deployment::testing::ScopedValues scoped(std::move(values));
  // The lookup goes straight to the local server without a proxy, and the client must be given the
  // test authority because that server's certificate is signed by it.
  platform::http::TransportOptions t{.proxy = nullptr};
  t.root_cas_pem = cloud::testing::TestCA().ca_pem;
  DetectOptions opts{.Client = std::make_shared<const platform::http::Client>(
                         std::make_shared<platform::http::Transport>(std::move(t)))};

  auto token = ComputeCredentials(opts).value()->Token(ctx_);
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->Value, "at-1");
  EXPECT_EQ(token->MetadataString("auth.halvane.tokenSource"), "compute-metadata") << "the base markers stay";
  const auto held = token->Metadata->find(internal::headers::kRegionalAccessBoundaryProviderKey);
  ASSERT_NE(held, token->Metadata->end());
  // any_cast needs the exact stored type, a shared pointer to the const interface, and throws for
  // anything else. The dynamic_cast then reaches the concrete class, which has AwaitLookups.
  const auto* provider = dynamic_cast<const boundary::DataProvider*>(
      std::any_cast<std::shared_ptr<const internal::headers::RegionalAccessBoundaryProvider>>(held->second).get());
  ASSERT_NE(provider, nullptr);

  // The request is built but never sent; only the header matters. Waiting after the header is set
  // lets the background lookup finish before the next call, which makes the two results below
  // predictable.
  auto send = [&] {
    auto req = platform::http::NewRequest(ctx_, "GET", "https://storage.apis.halvane.invalid/b/o").value();
    internal::headers::SetAuthHeader(*token, req);
    provider->AwaitLookups();
    return req.header.Get("X-Allowed-Locations");
  };
  // The first request starts the lookup and goes out without the header; the second finds the
  // value "0xVM" ready. A single logged lookup shows that the second request reused it.
  EXPECT_EQ(send(), "");
  EXPECT_EQ(send(), "0xVM");
  const auto lookups = (*iam)->Log();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].target, "/v1/projects/-/serviceAccounts/vm-sa@p.example/allowedLocations");
  boundary::testing::ResetSwitch();
}

}  // namespace
}  // namespace cloud::auth::credentials
