#include "cloud/auth/credentials/impersonate/idtoken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/auth/testing/creds.h"
#include "cloud/auth/testing/jwt_claims.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials::impersonate {
namespace {

namespace http = platform::http;
using ::cloud::testing::LoopbackServer;
using ::cloud::testing::ScopedEnv;
using ::cloud::auth::testing::BearerClaims;
using ::cloud::auth::testing::FixedToken;

constexpr const char* kAudience = "https://service.example";
constexpr const char* kMintPath = "/v1/projects/-/serviceAccounts/sa@p.example:generateIdToken";

// The IAM credentials fake over HTTPS at the deployment's host in any universe ("127.0.0.1", the
// default one here, or "localhost"), trusted through the deployment's roots.
class NewIDTokenCredentialsTest : public ::testing::Test {
 protected:
  // The lambda reads iam_.port() while values_ is being initialised. That works only because iam_
  // is declared before values_, as members are initialised in declaration order; swapping the two
  // would read a server that is not yet constructed.
  NewIDTokenCredentialsTest()
      : values_([this] {
          deployment::Values v = deployment::Get();
          v.default_universe_domain = "127.0.0.1";
          v.iam_credentials_host_template = "UNIVERSE_DOMAIN:" + std::to_string(iam_.port());
          v.root_cas_pem = cloud::testing::TestCA().ca_pem;
          return v;
        }()) {
    iam_.Script({{.body = R"({"token": "minted-id-token"})"}});
  }

  // Base credentials with a fixed token and a fixed universe domain, so a test can recognise both
  // in the request that reaches the fake.
  static std::shared_ptr<const auth::Credentials> BaseCredentials(std::string universe_domain) {
    CredentialsOptions o;
    o.TokenProvider = std::make_shared<FixedToken>(auth::Token{.Value = "base-token"});
    o.UniverseDomainProvider = std::make_shared<internal::StaticProperty>(std::move(universe_domain));
    return auth::NewCredentials(std::move(o));
  }

  // Must stay ahead of values_, whose initialiser needs the port.
  LoopbackServer iam_{{.tls = true}};
  deployment::testing::ScopedValues values_;
  // Must stay ahead of creds_file_, whose initialiser builds a path in this directory.
  base::testutil::TempDir dir_{"impersonate-idtoken"};
  ScopedEnv cert_{"HALVANE_API_USE_CLIENT_CERTIFICATE", "false"};
  ScopedEnv universe_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  // Detection, when it runs, fails on this file.
  ScopedEnv creds_file_{"HALVANE_APPLICATION_CREDENTIALS", dir_.Path("missing.json")};
};

TEST_F(NewIDTokenCredentialsTest, RequiredOptionsInOrder) {
  struct Case {
    const char* name;
    // No value stands for a null options pointer.
    std::optional<IDTokenOptions> opts;
    const char* error;
  };
  // Each case supplies one more required field than the one before, so the next check in line is
  // the one that fails.
  const Case cases[] = {
      {"none", std::nullopt, "impersonate: options must be provided"},
      {"no audience", IDTokenOptions{}, "impersonate: audience must be provided"},
      {"no target", IDTokenOptions{.Audience = kAudience}, "impersonate: target service account must be provided"},
  };
  for (const Case& c : cases) {
    auto creds = NewIDTokenCredentials(base::Background(), c.opts ? &*c.opts : nullptr);
    ASSERT_FALSE(creds.has_value()) << c.name;
    EXPECT_EQ(creds.error().message(), c.error) << c.name;
  }
  // A rejected set of options must not lead to a call to IAM.
  EXPECT_TRUE(iam_.Requests().empty());
}

// Without a client the base credentials authenticate the call, in their own universe; the
// delegates go as resource names in the order given, and the token is cached.
TEST_F(NewIDTokenCredentialsTest, BaseCredentialsAuthenticateTheCallInTheirUniverse) {
  // The delegates are deliberately out of alphabetical order, so sorting them would show up in the
  // body comparison below.
  IDTokenOptions o{.Audience = kAudience,
                   .TargetServiceAccount = "sa@p.example",
                   .IncludeEmail = true,
                   .Delegates = {"b@p.example", "a@p.example"},
                   .Credentials = BaseCredentials("localhost"),
                   .UniverseDomain = "localhost"};
  auto creds = NewIDTokenCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  // Two tokens are asked for but one request is expected below: the second must come from the
  // cache.
  for (int i = 0; i < 2; ++i) {
    auto tok = (*creds)->Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->Value, "minted-id-token");
  }
  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kMintPath);
  EXPECT_EQ(req.header.Get("Host"), "localhost:" + std::to_string(iam_.port()));
  EXPECT_EQ(req.header.Get("Authorization"), "Bearer base-token");
  // Compared as exact text, so the order of the members counts as well as their values.
  EXPECT_EQ(req.body, R"({"audience":"https://service.example","includeEmail":true,)"
                      R"("delegates":["projects/-/serviceAccounts/b@p.example","projects/-/serviceAccounts/a@p.example"]})");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "localhost");
  EXPECT_FALSE((*creds)->JSON().has_value());
}

// With neither client nor credentials, the detected credentials (here a service-account file's
// self-signed JWT for the cloud-platform scope) authenticate the call.
TEST_F(NewIDTokenCredentialsTest, DetectedCredentialsAuthenticateTheCall) {
  // Detection signs a JWT with this key, so the file needs a real private key rather than filler
  // text.
  std::ifstream key_file(std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/rsa_pkcs8.pem");
  std::stringstream key;
  key << key_file.rdbuf();
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before detection reads it.
  std::ofstream(dir_.Path("sa.json")) << nlohmann::json{{"type", "service_account"},
                                                       {"private_key", key.str()},
                                                       {"client_email", "base@p.example"},
                                                       {"token_uri", "https://oauth2.example/token"}};
  // Replaces the fixture's path to the missing file for this test.
  ScopedEnv file("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("sa.json"));
  IDTokenOptions o{.Audience = kAudience, .TargetServiceAccount = "sa@p.example"};
  auto creds = NewIDTokenCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  // Without delegates the member is left out altogether, while includeEmail is written even when
  // false.
  EXPECT_EQ(req.body, R"({"audience":"https://service.example","includeEmail":false})");
  const nlohmann::json claims = BearerClaims(req.header.Get("Authorization"));
  ASSERT_TRUE(claims.is_object()) << req.header.Get("Authorization");
  EXPECT_EQ(claims["iss"], "base@p.example");
  EXPECT_EQ(claims["scope"], deployment::CloudPlatformScope());
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "127.0.0.1");
}

// A caller's client is used as it is: nothing is detected and nothing added; the universe
// domain is the default one.
TEST_F(NewIDTokenCredentialsTest, ACallersClientIsUsedAsItIs) {
  http::TransportOptions t{.proxy = nullptr};
  // The caller's transport needs the test CA itself, since it is built here and not by the code
  // under test.
  t.root_cas_pem = cloud::testing::TestCA().ca_pem;
  IDTokenOptions o{.Audience = kAudience,
                   .TargetServiceAccount = "sa@p.example",
                   .Client = std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(t)))};
  auto creds = NewIDTokenCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  ASSERT_TRUE((*creds)->Token(base::Background()).has_value());
  ASSERT_EQ(iam_.Requests().size(), 1u);
  EXPECT_EQ(iam_.Requests()[0].header.Get("Host"), "127.0.0.1:" + std::to_string(iam_.port()));
  // The client adds no authentication of its own, so a header here would mean that the code under
  // test had put one in.
  EXPECT_FALSE(iam_.Requests()[0].header.Has("Authorization"));
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "127.0.0.1");
}

TEST_F(NewIDTokenCredentialsTest, DetectionErrorsAreReturned) {
  IDTokenOptions o{.Audience = kAudience, .TargetServiceAccount = "sa@p.example"};
  auto creds = NewIDTokenCredentials(base::Background(), &o);
  ASSERT_FALSE(creds.has_value());
  // The path set by the fixture appears in the message, which shows that the error comes from
  // detection and is passed on.
  EXPECT_NE(creds.error().message().find("missing.json"), std::string::npos) << creds.error().message();
  EXPECT_TRUE(iam_.Requests().empty());
}

}  // namespace
}  // namespace cloud::auth::credentials::impersonate
