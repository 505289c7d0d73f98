/*
 * Runs NewCredentials against local fakes of the metadata server, the IAM credentials service, the
 * JWT-bearer token endpoint and the token exchange. The fixture redirects the deployment's hosts
 * and clears the relevant environment, so each test states its situation by calling OnVM, writing
 * a file or passing JSON. Most of the checks look at both ends: the token the caller receives, and
 * the request the fake recorded, including who signed or authenticated it. The order of the
 * fixture's members matters, because later ones are built from the port of the first.
 */
#include "cloud/auth/credentials/idtoken/idtoken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/signer.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/auth/testing/jwt_claims.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/url/url.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials::idtoken {
namespace {

using ::cloud::testing::LoopbackServer;
using ::cloud::auth::metadata::testing::FakeServer;
using ::cloud::testing::PythonServer;
using ::cloud::testing::ScopedEnv;
using ::cloud::auth::testing::BearerClaims;
using ::cloud::auth::testing::JWTClaims;
namespace walltime = platform::walltime;

// Needs escaping in a query, and would add parameters if it were sent as it is.
constexpr const char* kAudience = "https://service.example/p?licenses=FALSE&x";
// Written out by hand, so the expected query does not depend on the encoder being tested: ":" is
// %3A, "/" %2F, "?" %3F, "=" %3D and "&" %26.
constexpr const char* kEscapedAudience = "https%3A%2F%2Fservice.example%2Fp%3Flicenses%3DFALSE%26x";

// The name is relative to the source tree. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Read once and kept for the whole run. The same key signs as the service account and, through its
// public half, lets the token endpoint check the signature.
const std::string& Key() {
  static const std::string key = ReadSource("src/cloud/auth/internal/testdata/rsa_pkcs8.pem");
  return key;
}

// Names no universe, so the account belongs to the default one until a test adds
// "universe_domain".
nlohmann::json ServiceAccount(const std::string& email, const std::string& token_uri) {
  return {{"type", "service_account"}, {"project_id", "p"},          {"private_key_id", "kid"},
          {"private_key", Key()},      {"client_email", email}, {"token_uri", token_uri}};
}

// An ofstream does not create directories, so the parents come first. The stream is a temporary
// that closes at the end of its statement, which puts the content on disk before the caller goes
// on.
void Write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Off a VM by default: HVRK_METADATA_HOST is unset and the probe looks at a closed port on
// 127.0.0.2 and at "localhost", so it answers "not on a VM" at once, from loopback. OnVM starts the
// metadata fake and points HVRK_METADATA_HOST at it. The IAM credentials fake answers over HTTPS
// at the deployment's host in any universe ("127.0.0.1", the default one here, or "localhost").
class IDTokenCredentialsTest : public ::testing::Test {
 protected:
  IDTokenCredentialsTest()
      : values_([this] {
          // Starts from a copy of the current values, so what is not overridden here stays as it
          // was.
          deployment::Values v = deployment::Get();
          v.default_universe_domain = "127.0.0.1";
          v.iam_credentials_host_template = "UNIVERSE_DOMAIN:" + std::to_string(iam_.port());
          // Clients have to accept the fake's certificate, which the test CA issued.
          v.root_cas_pem = cloud::testing::TestCA().ca_pem;
          v.metadata_probe_address = "127.0.0.2:" + std::to_string(cloud::testing::ClosedPort());
          v.metadata_dns_name = "localhost";
          return v;
        }()),
        hooks_([] {
          metadata::internal::Hooks hooks = metadata::internal::PlatformHooks();
          // Replaces the platform's own hint, so the tests behave the same when the machine
          // running them is itself a cloud VM.
          hooks.system_info_hint = [] { return false; };
          return hooks;
        }()) {
    // The single scripted reply to generateIdToken. Its text differs from the metadata fake's
    // token, so a test can tell from the value which service answered.
    iam_.Script({{.body = R"({"token": "iam-id-token"})"}});
  }
  // Done before and after each test, so that what the metadata code remembers about being on a VM
  // does not pass from one test to the next.
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }

  // The metadata fake with an identity token `identity` (a list of replies) and the VM's project.
  void OnVM(std::string identity = R"([{"body": "vm-id-token"}])") {
    // The project value ends in a newline, which the credentials are expected to strip.
    nlohmann::json script = nlohmann::json::parse(R"({"project/project-id": [{"body": "vm-project\n"}],
                                                      "universe/universe-domain": [{"body": "127.0.0.1"}]})");
    script["instance/service-accounts/default/identity"] = nlohmann::json::parse(identity);
    // The previous fake goes away before the next one starts, so the fixture does not have two
    // running at once.
    metadata_.reset();
    auto started = FakeServer::Start(script.dump());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    metadata_ = std::move(*started);
  }
  // The targets of the identity requests the metadata fake received.
  std::vector<std::string> IdentityTargets() const {
    // Needs OnVM to have been called first. The log also holds requests for other paths, such as
    // the project and the universe, hence the filter.
    std::vector<std::string> targets;
    for (const auto& r : metadata_->Log()) {
      if (r.target.find("/identity") != std::string::npos) targets.push_back(r.target);
    }
    return targets;
  }
  // The JWT-bearer token endpoint, checking assertions with the fixture key at the real time and
  // answering with an ID token whose "aud" is the assertion's "target_audience".
  std::unique_ptr<PythonServer> StartTokenEndpoint() {
    auto key = internal::ParseKey(base::AsBytes(Key()));
    EXPECT_TRUE(key);
    // Real time, because the credentials sign their assertions with the real clock and the
    // endpoint judges them against this moment.
    const std::int64_t now = walltime::Now(*base::RealClock()).UnixSeconds();
    auto server = PythonServer::Start(
        "jwt_bearer_endpoint.py", {"--public-key=" + (*key)->Public().MarshalPkixPem(), "--now=" + std::to_string(now),
                                   "--id-token-exp=" + std::to_string(now + 3600)});
    EXPECT_TRUE(server) << server.error().message();
    // A null result lets the caller stop with its own ASSERT_TRUE.
    return server ? std::move(*server) : nullptr;
  }

  // Declared first because values_ reads its port during construction. Members are destroyed in
  // reverse order, so the overrides that point at this server are gone before it is. It speaks TLS
  // because the IAM URL is https.
  LoopbackServer iam_{{.tls = true}};
  deployment::testing::ScopedValues values_;
  metadata::testing::ScopedHooks hooks_;
  base::testutil::TempDir dir_{"idtoken"};
  // The well-known credentials file is looked up below this directory, so one belonging to the
  // person running the tests is not found. It exists only where a test writes it.
  ScopedEnv appdata_{"APPDATA", dir_.Path("appdata")};
  // std::nullopt unsets the variable for the duration of the test.
  ScopedEnv env_file_{"HALVANE_APPLICATION_CREDENTIALS", std::nullopt};
  ScopedEnv no_metadata_host_{std::string(metadata::kMetadataHostEnv).c_str(), std::nullopt};
  ScopedEnv cert_{"HALVANE_API_USE_CLIENT_CERTIFICATE", "false"};
  // These settings could change the universe, project and quota project that the tests compare
  // with fixed values.
  ScopedEnv universe_{"HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt};
  ScopedEnv project_{"HALVANE_CLOUD_PROJECT", std::nullopt};
  ScopedEnv quota_{"HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt};
  // Null until OnVM runs.
  std::unique_ptr<FakeServer> metadata_;
};

// The options are checked in order before the environment is looked at: on a VM, with claims
// that the metadata path refuses, the option errors still come first.
TEST_F(IDTokenCredentialsTest, OptionsAreCheckedFirst) {
  OnVM();
  struct Case {
    const char* name;
    // std::nullopt stands for a null options pointer.
    std::optional<Options> opts;
    const char* error;
  };
  // Each case also breaks the rules checked after the one it names. "no audience" gives both a
  // file and JSON as well as claims, so the expected message appears only if the audience is
  // checked before them.
  const Case cases[] = {
      {"none", std::nullopt, "idtoken: opts must be provided"},
      {"no audience", Options{.CustomClaims = jwt::ClaimMap{}, .CredentialsFile = "f", .CredentialsJSON = "{}"},
       "idtoken: Audience must be provided"},
      {"file and JSON", Options{.Audience = "a", .CustomClaims = jwt::ClaimMap{}, .CredentialsFile = "f", .CredentialsJSON = "{}"},
       "idtoken: CredentialsFile and CredentialsJSON must not both be provided"},
  };
  for (const Case& c : cases) {
    auto creds = NewCredentials(base::Background(), c.opts ? &*c.opts : nullptr);
    ASSERT_FALSE(creds.has_value()) << c.name;
    EXPECT_EQ(creds.error().message(), c.error) << c.name;
  }
  // Not even the probe may have reached the server.
  EXPECT_TRUE(metadata_->Log().empty());
}

TEST_F(IDTokenCredentialsTest, MetadataServerQueryFollowsTheFormat) {
  OnVM();
  // The audience comes first in the query and is expected in its escaped form; the cases differ
  // only in what follows it.
  const std::string prefix = "/computeMetadata/v1/instance/service-accounts/default/identity?audience=" +
                             std::string(kEscapedAudience);
  const struct {
    ComputeTokenFormat format;
    std::string query;
  } cases[] = {
      {ComputeTokenFormatDefault, "&format=full"},
      {ComputeTokenFormatStandard, ""},
      {ComputeTokenFormatFull, "&format=full"},
      {ComputeTokenFormatFullWithLicense, "&format=full&licenses=TRUE"},
  };
  // New credentials in each round: a cached token from the round before would leave no identity
  // request to look at.
  for (const auto& c : cases) {
    Options o{.Audience = kAudience, .ComputeTokenFormat = c.format};
    auto creds = NewCredentials(base::Background(), &o);
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    // The expiry is the time of the call plus one hour, so it must lie between before + 1h and
    // after + 1h, both included. The two checks below say this using only "<".
    const auto before = walltime::Now(*base::RealClock());
    auto tok = (*creds)->Token(base::Background());
    const auto after = walltime::Now(*base::RealClock());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->Value, "vm-id-token");
    EXPECT_EQ(tok->Type, "Bearer");
    EXPECT_FALSE(tok->Expiry < before.Add(std::chrono::hours(1)));
    EXPECT_FALSE(after.Add(std::chrono::hours(1)) < tok->Expiry);
    ASSERT_FALSE(IdentityTargets().empty());
    // The log grows over the rounds, so the latest request is the last one.
    EXPECT_EQ(IdentityTargets().back(), prefix + c.query) << c.format;
  }
  Options o{.Audience = kAudience};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value());
  // "vm-project\n" on the wire, without its newline here.
  EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), "vm-project");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "127.0.0.1");
  EXPECT_FALSE((*creds)->JSON().has_value());
}

TEST_F(IDTokenCredentialsTest, MetadataServerFailures) {
  // Replies are used in order: the first Token call gets an empty body, the second a 404.
  OnVM(R"([{"body": ""}, {"status": 404}])");
  Options o{.Audience = kAudience};
  auto creds = NewCredentials(base::Background(), &o);
  // Construction succeeds because the token is fetched only when it is asked for.
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto empty = (*creds)->Token(base::Background());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "idtoken: invalid empty response from metadata service");
  // That this call sees the 404 shows the failed first call was not cached: it went back to the
  // server.
  auto missing = (*creds)->Token(base::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(metadata::IsNotDefined(missing.error())) << missing.error().message();

  // The map is empty on purpose: its presence alone is refused.
  Options claims{.Audience = kAudience, .CustomClaims = jwt::ClaimMap{}};
  auto refused = NewCredentials(base::Background(), &claims);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "idtoken: Options.CustomClaims can't be used with the metadata service, please provide a service account "
            "if you would like to use this feature");
}

TEST_F(IDTokenCredentialsTest, AMissingCredentialsFileOnAVMFallsBackToTheMetadataServer) {
  OnVM();
  // The path lies in the test's own directory and is not written, so reading it fails and counts
  // as having no document.
  Options o{.Audience = kAudience, .CredentialsFile = dir_.Path("missing.json")};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "vm-id-token");
}

// Off a VM a missing file falls back to detection, which finds the well-known file: a service
// account of the default universe, whose token endpoint gives the ID token.
TEST_F(IDTokenCredentialsTest, AServiceAccountGetsItsIDTokenFromTheTokenEndpoint) {
  auto endpoint = StartTokenEndpoint();
  ASSERT_TRUE(endpoint);
  // Names no universe, which selects the two-legged flow.
  const std::string doc = ServiceAccount("sa@p.example", endpoint->URL("/token")).dump();
  Write(dir_.Path("appdata/halvcloud/application_default_credentials.json"), doc);
  // The missing file also shows that a path that cannot be read does not stop detection from
  // searching on its own.
  Options o{.Audience = kAudience,
            .CustomClaims = jwt::ClaimMap{{"team", "blue"}},
            .CredentialsFile = dir_.Path("missing.json")};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(JWTClaims(tok->Value)["aud"], kAudience);  // the endpoint's ID token, not its access token

  const auto log = endpoint->Log();
  // One exchange in all: building the credentials and detecting the file ask the endpoint for
  // nothing.
  ASSERT_EQ(log.size(), 1u);
  // The request is a form, and the signed JWT travels in its "assertion" field.
  auto parsed = platform::url::ParseQuery(log[0].body);
  ASSERT_TRUE(parsed.has_value());
  const nlohmann::json claims = JWTClaims(parsed->Get("assertion"));
  EXPECT_EQ(claims["iss"], "sa@p.example");
  EXPECT_EQ(claims["target_audience"], kAudience);
  // The caller's claim stands next to the audience the library adds.
  EXPECT_EQ(claims["team"], "blue");
  // Detection was given scopes, but the ID-token flow names a target audience instead and must not
  // carry them over.
  EXPECT_FALSE(claims.contains("scope"));

  // The text must come back byte for byte, not parsed and written again.
  EXPECT_EQ((*creds)->JSON(), doc);
  EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), "p");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "127.0.0.1");
  // Shows that the default universe did not take the IAM path.
  EXPECT_TRUE(iam_.Requests().empty());
}

// Outside the default universe the IAM credentials service mints the token; without a client
// of the caller's, the account's own self-signed JWT authenticates the call.
TEST_F(IDTokenCredentialsTest, AServiceAccountOfAnotherUniverseAsksTheIAMService) {
  // The token endpoint is a placeholder host: this path must work without contacting it.
  nlohmann::json doc = ServiceAccount("sa@p.example", "https://oauth2.example/token");
  doc["universe_domain"] = "localhost";
  Options o{.Audience = kAudience, .CredentialsJSON = doc.dump()};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "iam-id-token");

  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  EXPECT_EQ(req.target, "/v1/projects/-/serviceAccounts/sa@p.example:generateIdToken");
  // The call goes to the account's own universe, while the scope checked below is built from the
  // default one.
  EXPECT_EQ(req.header.Get("Host"), "localhost:" + std::to_string(iam_.port()));
  // The comparison is on the exact body text. The e-mail flag is false here, unlike in the
  // impersonation tests.
  EXPECT_EQ(req.body, nlohmann::json({{"audience", kAudience}, {"includeEmail", false}}).dump());
  const nlohmann::json claims = BearerClaims(req.header.Get("Authorization"));
  ASSERT_TRUE(claims.is_object()) << req.header.Get("Authorization");
  EXPECT_EQ(claims["iss"], "sa@p.example");
  // The two scopes NewCredentials passes to detection, in that order and joined by one space.
  EXPECT_EQ(claims["scope"], "https://127.0.0.1:" + std::to_string(iam_.port()) + "/ " + deployment::CloudPlatformScope());
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "localhost");
  EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), "p");
}

// The target of an impersonated file gets e-mail claims, and the source credentials
// authenticate the call.
TEST_F(IDTokenCredentialsTest, AnImpersonatedFileImpersonatesItsTarget) {
  const nlohmann::json doc = {
      {"type", "impersonated_service_account"},
      {"service_account_impersonation_url",
       "https://iam.example/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken"},
      {"source_credentials", ServiceAccount("source@p.example", "https://oauth2.example/token")}};
  Write(dir_.Path("impersonated.json"), doc.dump());
  // Overrides the fixture's unset variable for this test, so the document arrives by the
  // environment route with neither of the two options set.
  ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("impersonated.json"));
  Options o{.Audience = kAudience};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "iam-id-token");

  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  EXPECT_EQ(req.target, "/v1/projects/-/serviceAccounts/target@p.example:generateIdToken");
  EXPECT_EQ(req.body, nlohmann::json({{"audience", kAudience}, {"includeEmail", true}}).dump());
  const nlohmann::json claims = BearerClaims(req.header.Get("Authorization"));
  ASSERT_TRUE(claims.is_object()) << req.header.Get("Authorization");
  // The signer is the source account, while the request target names the account being
  // impersonated.
  EXPECT_EQ(claims["iss"], "source@p.example");
  // A single scope: the source is detected separately with the cloud-platform scope, without the
  // IAM scope NewCredentials adds.
  EXPECT_EQ(claims["scope"], deployment::CloudPlatformScope());
  // The outer document, not the nested source.
  EXPECT_EQ((*creds)->JSON(), doc.dump());
}

// In another universe the built client checks the base credentials against that universe, so the
// call reaches the IAM credentials service there.
TEST_F(IDTokenCredentialsTest, AnImpersonatedFileOfAnotherUniverseAsksThatUniverse) {
  nlohmann::json source = ServiceAccount("source@p.example", "https://oauth2.example/token");
  // Both the source and the outer document name the universe, since the client compares the
  // credentials it was given with the universe it was built for.
  source["universe_domain"] = "localhost";
  const nlohmann::json doc = {
      {"type", "impersonated_service_account"},
      {"universe_domain", "localhost"},
      {"service_account_impersonation_url",
       "https://iam.example/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken"},
      {"source_credentials", source}};
  Options o{.Audience = kAudience, .CredentialsJSON = doc.dump()};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "iam-id-token");
  ASSERT_EQ(iam_.Requests().size(), 1u);
  EXPECT_EQ(iam_.Requests()[0].header.Get("Host"), "localhost:" + std::to_string(iam_.port()));
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "localhost");
}

// An external account's exchanged token (for the cloud-platform scope, without the file's own
// impersonation step) authenticates the ID-token call for the account its URL names.
TEST_F(IDTokenCredentialsTest, AnExternalAccountImpersonatesWithTheExchangedToken) {
  // The file ends in a newline that the exchange below expects to be gone from the subject token.
  Write(dir_.Path("subject"), "subject-from-file\n");
  // The fake checks what it receives: the scope, the subject token and the client's id and secret,
  // which come from the fixture document.
  auto sts = cloud::testing::StartSTSExchange({.scope = deployment::CloudPlatformScope(),
                                               .subject_token = "subject-from-file",
                                               .basic = std::pair<std::string, std::string>{"cid", "csecret"},
                                               .access_token = "exchanged"});
  ASSERT_TRUE(sts.has_value()) << sts.error().message();
  // Starts from the shared fixture and replaces only what has to point at this test's servers and
  // files.
  nlohmann::json doc = nlohmann::json::parse(ReadSource("src/cloud/auth/internal/credsfile/testdata/external_account.json"));
  doc["token_url"] = (*sts)->URL("/v1/token");
  doc["service_account_impersonation_url"] =
      "https://iam.example/v1/projects/-/serviceAccounts/ext@p.example:generateAccessToken";
  doc["credential_source"] = {{"file", dir_.Path("subject")}};
  doc.erase("workforce_pool_user_project");
  // With this field gone the account belongs to the default universe.
  doc.erase("universe_domain");
  Options o{.Audience = kAudience, .CredentialsJSON = doc.dump()};
  auto creds = NewCredentials(base::Background(), &o);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "iam-id-token");

  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  EXPECT_EQ(req.target, "/v1/projects/-/serviceAccounts/ext@p.example:generateIdToken");
  // The exchanged token is the bearer as it stands. Had the file's own impersonation step run,
  // another token would be here.
  EXPECT_EQ(req.header.Get("Authorization"), "Bearer exchanged");
  EXPECT_EQ(req.body, nlohmann::json({{"audience", kAudience}, {"includeEmail", true}}).dump());
  // Comes from the fixture document by way of the detected credentials.
  EXPECT_EQ((*creds)->QuotaProjectID(base::Background()).value(), "quota");
  // The detected credentials could make an exchange as well, but they serve only for properties
  // here, so a single exchange is recorded.
  EXPECT_EQ((*sts)->Log().size(), 1u);
}

// Documents that give no ID tokens, and a service account whose token endpoint would receive
// its signed assertion in the clear (detection with self-signed JWTs does not look at it).
TEST_F(IDTokenCredentialsTest, RefusedDocuments) {
  // Kept in a variable because the expected message quotes it.
  const std::string plain_endpoint = "http://token.example/token";
  const struct {
    const char* name;
    nlohmann::json doc;
    std::string error;
  } cases[] = {
      {"authorized user",
       {{"type", "authorized_user"}, {"client_id", "c"}, {"client_secret", "s"}, {"refresh_token", "r"}},
       "idtoken: unsupported credentials type: authorized_user"},
      {"plain token endpoint", ServiceAccount("sa@p.example", plain_endpoint),
       "credentials: \"token_uri\" must be an https URL: \"" + plain_endpoint + "\""},
  };
  for (const auto& c : cases) {
    Options o{.Audience = kAudience, .CredentialsJSON = c.doc.dump()};
    auto creds = NewCredentials(base::Background(), &o);
    // Both are refused while the credentials are being built, before a token is asked for.
    ASSERT_FALSE(creds.has_value()) << c.name;
    EXPECT_EQ(creds.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace cloud::auth::credentials::idtoken
