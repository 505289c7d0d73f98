/*
 * Tests credential discovery, credentials from a document, self-signed JWTs and the reusing
 * source, mostly against local servers. The discovery fixture redirects endpoints, environment
 * variables and metadata probing, so the outcome depends on the files and fakes a test sets up and
 * not on the machine. Tokens are named after the endpoint or fetch that issued them, so comparing
 * a token shows which path was taken. JWTs are verified by PyJWT in a Python process,
 * independently of the code that signs them.
 */
#include "cloud/platform/oauth2/halvane/halvane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/bytes.h"
#include "base/testutil/temp_dir.h"
#include "cloud/auth/internal/signer.h"
#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/metadata/testing/fake_server.h"
#include "cloud/auth/metadata/testing/testing.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/url/url.h"
#include "cloud/testing/kit.h"

namespace cloud::platform::oauth2::halvane {
namespace {

namespace metadata = cloud::auth::metadata;
using cloud::testing::LoopbackServer;
using ::cloud::auth::metadata::testing::FakeServer;
using cloud::testing::PythonServer;
using cloud::testing::ScopedEnv;

// Relative to the source root; both ReadSource and the Python checker prepend HALVANE_SOURCE_DIR.
const char* const kKeyFile = "src/cloud/auth/internal/testdata/rsa_pkcs8.pem";

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void Write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, so the file is closed and complete when this statement ends.
  std::ofstream(path, std::ios::binary) << content;
}

// A service-account document with the test key; no "token_uri" when `token_uri` is empty.
std::string ServiceAccount(const std::string& token_uri) {
  nlohmann::json doc = {{"type", "service_account"},
                        {"project_id", "sa-project"},
                        {"private_key_id", "kid-1"},
                        {"private_key", ReadSource(kKeyFile)},
                        {"client_email", "sa@sa-project.example"}};
  if (!token_uri.empty()) doc["token_uri"] = token_uri;
  // The indentation matters to the tests that compare the record's JSON: a document parsed and
  // dumped again would come out compact and differ from this text.
  return doc.dump(2);
}

std::string AuthorizedUser(const std::string& client, const std::string& secret, const std::string& refresh,
                           const std::string& token_uri = "") {
  nlohmann::json doc = {{"type", "authorized_user"}, {"client_id", client}, {"client_secret", secret},
                        {"refresh_token", refresh}};
  // Leaving the key out, rather than writing an empty text, gives the document that names no
  // endpoint.
  if (!token_uri.empty()) doc["token_uri"] = token_uri;
  return doc.dump();
}

// The public half of the test key, PEM.
std::string PublicKeyPem() {
  auto key = cloud::auth::internal::ParseKey(base::AsBytes(ReadSource(kKeyFile)));
  EXPECT_TRUE(key.has_value());
  // The failed expectation does not stop the function, so the missing key is handled here as well.
  return key ? (*key)->Public().MarshalPkixPem() : "";
}

using ::cloud::testing::PlainClient;

// The header and claims of a JWT as PyJWT reads them after checking its RS256 signature with the
// public half of the test key; the checker's complaint when it fails.
nlohmann::json VerifyWithPyJWT(const std::string& token) {
  // Takes the key file and the token as arguments and prints one JSON object. The audience check
  // is off because jwt.decode would otherwise reject a token with an "aud" claim when no audience
  // is given; the tests compare that claim themselves.
  static const char* const kScript = R"(
import json, sys, jwt
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), password=None).public_key()
claims = jwt.decode(sys.argv[2], key, algorithms=["RS256"], options={"verify_aud": False})
print(json.dumps({"header": jwt.get_unverified_header(sys.argv[2]), "claims": claims}))
)";
  process::Command cmd;
  cmd.argv = {"/usr/bin/python3", "-c", kScript, std::string(HALVANE_SOURCE_DIR) + "/" + kKeyFile, token};
  cmd.env = process::Environ();
  auto out = process::Run(base::Background(), cmd);
  // A failed run and a rejected token both become an object with "error", so callers test for that
  // key before they read claims.
  if (!out) return {{"error", out.error().message()}};
  if (out->exit_code != 0) return {{"error", out->stderr_data}};
  return nlohmann::json::parse(out->stdout_data);
}

// Detection with each source under the test's control: no environment file, the well-known file
// under APPDATA, token requests of authorized users at a fake, and a metadata probe that finds
// nothing on loopback unless the test serves the metadata fake.
class DiscoveryTest : public ::testing::Test {
 protected:
  // The members have been initialised by the time this body runs, so oauth_ is already started.
  // Only redirect_ and hooks_ are filled here, since their values must be computed first.
  DiscoveryTest() {
    // Starts from the current values and changes only what would lead out of the test.
    deployment::Values values = deployment::Get();
    // A port on which nothing listens makes the probe fail by itself when no metadata fake is
    // served.
    values.metadata_probe_address = "127.0.0.2:" + std::to_string(cloud::testing::ClosedPort());
    values.metadata_dns_name = "localhost";
    // If the fake did not start, the constructor must still not dereference null; the test that
    // needs it asserts on oauth_ first.
    values.token_url = oauth_ ? oauth_->URL("/token") : "http://127.0.0.1:1/token";
    redirect_.emplace(values);
    metadata::internal::Hooks hooks = metadata::internal::PlatformHooks();
    // Keeps the real machine's system information from suggesting that it is a cloud VM.
    hooks.system_info_hint = [] { return false; };
    hooks_.emplace(std::move(hooks));
  }
  // Metadata answers outlive the credentials that asked for them, so state is reset on both sides
  // of a test: earlier tests cannot influence this one, nor this one later ones.
  void SetUp() override { metadata::testing::ResetForTesting(); }
  void TearDown() override { metadata::testing::ResetForTesting(); }

  // Static because it initialises a member. It returns a value, so it cannot use ASSERT and hands
  // back null on failure.
  static std::unique_ptr<PythonServer> StartOAuth() {
    auto server = PythonServer::Start("oauth_server.py");
    EXPECT_TRUE(server.has_value()) << server.error().message();
    return server ? std::move(*server) : nullptr;
  }
  void ServeMetadata(const nlohmann::json& script) {
    // The earlier fake is destroyed before the next one starts, so two are never up together.
    metadata_.reset();
    auto started = FakeServer::Start(script.dump());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    metadata_ = std::move(*started);
  }
  std::size_t MetadataRequests(const std::string& path) const {
    std::size_t n = 0;
    // Compares the start of the target only, so requests with a query string after the path count
    // too.
    for (const auto& req : metadata_->Log()) n += req.target.rfind("/computeMetadata/v1/" + path, 0) == 0;
    return n;
  }

  // Declaration order matters: the constructor body reads oauth_, and appdata_ below needs dir_ to
  // exist. Destruction runs in reverse, so the environment is restored before the directory goes.
  std::unique_ptr<PythonServer> oauth_ = StartOAuth();
  base::testutil::TempDir dir_{"discovery"};
  std::optional<deployment::testing::ScopedValues> redirect_;
  std::optional<metadata::testing::ScopedHooks> hooks_;
  ScopedEnv appdata_{"APPDATA", dir_.Path("appdata")};
  // Unset, so that a value from the developer's shell cannot win over what the test provides.
  ScopedEnv env_file_{"HALVANE_APPLICATION_CREDENTIALS", std::nullopt};
  ScopedEnv project_{"HALVANE_CLOUD_PROJECT", std::nullopt};
  ScopedEnv no_metadata_host_{std::string(metadata::kMetadataHostEnv).c_str(), std::nullopt};
  std::unique_ptr<FakeServer> metadata_;
};

TEST_F(DiscoveryTest, AnAuthorizedUserFileOfTheEnvironmentRefreshesAtTheTokenEndpoint) {
  ASSERT_NE(oauth_, nullptr);
  const std::string doc = AuthorizedUser("form-client", "form-secret", "seed-refresh-form");
  Write(dir_.Path("user.json"), doc);
  // Overrides the fixture's unset variable until the end of this test.
  ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("user.json"));

  auto creds = FindDefaultCredentials(base::Background(), {"https://scopes.example/a"});
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  // The record must hold the file's exact text.
  EXPECT_EQ((*creds)->JSON, doc);
  auto tok = (*creds)->TokenSource->Token();
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_FALSE(tok->AccessToken.empty());
  EXPECT_EQ(tok->Type(), "Bearer");
  auto log = oauth_->Log();
  // One request for the discovery and the token together.
  ASSERT_EQ(log.size(), 1u);
  auto form = url::ParseQuery(log[0].body);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->Get("grant_type"), "refresh_token");
  // The token in the form comes from the file, which shows that this document was the one used.
  EXPECT_EQ(form->Get("refresh_token"), "seed-refresh-form");
}

TEST_F(DiscoveryTest, AnExternalAccountFileOfTheEnvironmentExchangesItsSubjectToken) {
  Write(dir_.Path("subject"), "external-subject");
  // The fake is given the scope and subject token of the exchange and the token to answer with.
  auto sts = cloud::testing::StartSTSExchange({.scope = "https://scopes.example/a",
                                               .subject_token = "external-subject",
                                               .access_token = "external-token"});
  ASSERT_TRUE(sts.has_value()) << sts.error().message();
  const std::string doc = nlohmann::json{
      {"type", "external_account"},
      {"audience", "//iam.example/projects/1/locations/global/workloadIdentityPools/p/providers/q"},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
      {"token_url", (*sts)->URL("/v1/token")},
      {"credential_source", {{"file", dir_.Path("subject")}}},
  }.dump();
  Write(dir_.Path("external.json"), doc);
  ScopedEnv env("HALVANE_APPLICATION_CREDENTIALS", dir_.Path("external.json"));

  auto creds = FindDefaultCredentials(base::Background(), {"https://scopes.example/a"});
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  EXPECT_EQ((*creds)->JSON, doc);
  auto tok = (*creds)->TokenSource->Token();
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->AccessToken, "external-token");
  EXPECT_EQ(tok->Type(), "Bearer");
  EXPECT_EQ((*sts)->Log().size(), 1u);
}

TEST_F(DiscoveryTest, TheWellKnownFileComesNextAndAServiceAccountGetsATwoLeggedToken) {
  // The endpoint is given a time 30 seconds past this moment, so that an assertion signed shortly
  // afterwards does not lie in its future.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto key = PythonServer::Start("jwt_bearer_endpoint.py",
                                 {"--public-key=" + PublicKeyPem(),
                                  "--now=" + std::to_string(now.count() + 30)});
  ASSERT_TRUE(key.has_value()) << key.error().message();
  const std::string doc = ServiceAccount((*key)->URL("/token"));
  // The fixture points APPDATA at this directory and leaves HALVANE_APPLICATION_CREDENTIALS unset,
  // so discovery has to get past the first place to find this file.
  Write(dir_.Path("appdata/halvcloud/application_default_credentials.json"), doc);

  auto creds = FindDefaultCredentials(base::Background(), {"https://scopes.example/a"});
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  EXPECT_EQ((*creds)->JSON, doc);
  // The project comes from the document; no metadata server is running that could supply it.
  EXPECT_EQ((*creds)->ProjectID, "sa-project");
  auto tok = (*creds)->TokenSource->Token();
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  // The token contains the account's email, tying the answer to the service account in the file.
  EXPECT_EQ(tok->AccessToken, "at-sa@sa-project.example");
  EXPECT_EQ((*key)->Log().size(), 1u);
}

TEST_F(DiscoveryTest, WithoutAFileTheMetadataServerAnswersWithMarkedTokens) {
  // Maps paths to scripted replies. The project id's body ends in a newline, which must be gone
  // from ProjectID below.
  ServeMetadata({{"instance/service-accounts/default/token",
                  {{{"body", R"({"access_token": "md-token", "token_type": "Bearer", "expires_in": 3600})"}}}},
                 {"project/project-id", {{{"body", "md-project\n"}}}},
                 {"universe/universe-domain", {{{"body", "u.example"}}}}});
  // Two rounds with separate credentials show what is remembered between them.
  for (int i = 0; i < 2; ++i) {
    auto creds = FindDefaultCredentials(base::Background(), {"https://scopes.example/a"});
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    EXPECT_EQ((*creds)->ProjectID, "md-project");
    EXPECT_EQ((*creds)->JSON, "");
    EXPECT_EQ((*creds)->GetUniverseDomain().value_or("?"), "u.example");
    auto tok = (*creds)->TokenSource->Token();
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->AccessToken, "md-token");
    EXPECT_EQ(tok->ExtraString("oauth2.halvane.tokenSource"), "compute-metadata");
    EXPECT_EQ(tok->ExtraString("oauth2.halvane.serviceAccount"), "default");
  }
  // The second round took the project id from memory: two credentials, one request.
  EXPECT_EQ(MetadataRequests("project/project-id"), 1u);
  const auto log = metadata_->Log();
  bool scoped = false;
  // The scope must arrive percent-encoded in the query, with ":" as %3A and "/" as %2F. One
  // matching request is enough, since the other paths in the log carry no scopes.
  for (const auto& req : log) scoped |= req.target.find("scopes=https%3A%2F%2Fscopes.example%2Fa") != std::string::npos;
  EXPECT_TRUE(scoped);
}

// The fixture alone provides this case: no environment file, an empty APPDATA directory and a
// metadata probe that meets a closed port.
TEST_F(DiscoveryTest, NothingFound) {
  auto creds = FindDefaultCredentials(base::Background(), {});
  ASSERT_FALSE(creds.has_value());
  EXPECT_EQ(creds.error().message(), "credentials: could not find default credentials. See " +
                                         deployment::Get().credentials_help_url + " for more information");
}

// Token endpoints that answer every request, told apart by their tokens.
struct Endpoint {
  // The handler captures `name` by value because it runs after the constructor's argument is gone.
  explicit Endpoint(std::string name) {
    server.Handle([name](const cloud::testing::RecordedRequest&) {
      return cloud::testing::Reply{.headers = {{"Content-Type", "application/json"}},
                                   .body = R"({"access_token": ")" + name + R"(", "expires_in": 3600})"};
    });
  }
  LoopbackServer server;
};

// Crosses both kinds of document with and without an endpoint of their own. Both servers answer
// all requests, so a wrong choice shows up as the wrong token and not as a failed call.
TEST(CredentialsFromJSON, ADocumentsOwnTokenEndpointWinsUnlessTheGivenOneIsMutualTLS) {
  Endpoint own("own"), given("given");
  const std::string own_url = own.server.URL("/token"), given_url = given.server.URL("/token");
  struct Case {
    const char* name;
    std::string doc;
    bool mtls;
    const char* want;
  };
  const Case cases[] = {
      {"service account with its own", ServiceAccount(own_url), false, "own"},
      {"service account with its own, mTLS", ServiceAccount(own_url), true, "given"},
      {"service account without", ServiceAccount(""), false, "given"},
      {"user with its own", AuthorizedUser("c", "s", "r", own_url), false, "own"},
      {"user with its own, mTLS", AuthorizedUser("c", "s", "r", own_url), true, "given"},
      {"user without", AuthorizedUser("c", "s", "r"), false, "given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TokenURL is set in all cases; only the document and the flag decide whether it is used.
    CredentialsParams params{.Scopes = {"https://scopes.example/a"}, .TokenURL = given_url, .TokenURLIsMTLS = c.mtls,
                             .Client = PlainClient()};
    auto creds = CredentialsFromJSON(base::Background(), c.doc, params);
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    // Holds in the mutual-TLS cases too, where the "token_uri" used for the request differs from
    // the one in the text.
    EXPECT_EQ((*creds)->JSON, c.doc);
    auto tok = (*creds)->TokenSource->Token();
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    // For example, a service account with its own endpoint gives "own", and the same document with
    // the flag set gives "given".
    EXPECT_EQ(tok->AccessToken, c.want);
  }
}

// Documents that must fail while credentials are built, before a token is asked for: an empty one,
// an unknown type and a user document whose endpoint may not receive the secret.
TEST(CredentialsFromJSON, Refusals) {
  CredentialsParams params{.Client = PlainClient()};
  struct Case {
    std::string doc;
    const char* want;
  };
  const Case cases[] = {
      {"", "json:"},
      {R"({"type": "x"})", "credentials: unsupported filetype \"x\""},
      // The client secret goes nowhere but https or loopback.
      {AuthorizedUser("c", "s", "r", "http://oauth2.example/token"), "credentials: \"token_uri\" must be an https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto creds = CredentialsFromJSON(base::Background(), c.doc, params);
    ASSERT_FALSE(creds.has_value());
    // rfind with position 0 matches only at the start, so this compares a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(creds.error().message().rfind(c.want, 0), 0u) << creds.error().message();
  }
}

// Covers the scope form, the audience form and neither. The document names no token endpoint, and
// none is needed: the account signs the token locally.
TEST(JWTAccessTokenSource, SignedWithTheAccountsKey) {
  auto scoped = JWTAccessTokenSourceWithScope(ServiceAccount(""), {"https://scopes.example/a", "https://scopes.example/b"});
  ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
  auto tok = (*scoped)->Token();
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  nlohmann::json seen = VerifyWithPyJWT(tok->AccessToken);
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  // Several scopes become one claim, separated by spaces.
  EXPECT_EQ(seen["claims"]["scope"], "https://scopes.example/a https://scopes.example/b");
  EXPECT_EQ(seen["claims"]["iss"], "sa@sa-project.example");
  EXPECT_EQ(seen["header"]["kid"], "kid-1");
  // Reused while valid.
  EXPECT_EQ((*scoped)->Token().value().AccessToken, tok->AccessToken);

  auto audience = JWTAccessTokenSourceFromJSON(ServiceAccount(""), "https://api.example/");
  ASSERT_TRUE(audience.has_value()) << audience.error().message();
  seen = VerifyWithPyJWT((*audience)->Token().value().AccessToken);
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["claims"]["aud"], "https://api.example/");
  // The two forms exclude each other: a token made for an audience carries no scope.
  EXPECT_FALSE(seen["claims"].contains("scope"));

  // The error comes from building the source, not from its first Token().
  auto neither = JWTAccessTokenSourceWithScope(ServiceAccount(""), {});
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error().message(), "credentials: both scopes and audience are empty");
}

// Follows one source through fetch, reuse, refresh, failure and recovery on a fake clock. The
// tokens are numbered by fetch, so the token served tells which fetch it came from.
TEST(ReuseTokenSource, FetchesAgainOnlyWithin225SecondsOfExpiry) {
  auto clock = std::make_shared<base::FakeClock>();
  std::atomic<int> fetched{0};
  auto inner = std::make_shared<const TokenSourceFunc>([&]() -> base::Result<Token> {
    const int n = ++fetched;
    // Only the third fetch fails, so the fourth can show that the source recovers.
    if (n == 3) return base::Fail(base::Error("endpoint down"));
    // Expiry is counted from the time of the fetch: t1, fetched at 0 s, expires at 1000 s. The
    // refresh token and the extra value are there to show that the cache loses neither.
    return Token{.AccessToken = "t" + std::to_string(n), .RefreshToken = "r", .Expiry = walltime::Now(*clock).Add(std::chrono::seconds(1000)),
                 .Raw = std::make_shared<const ExtraValues>(ExtraValues{{"oauth2.halvane.tokenSource", std::string("x")}})};
  });
  auto reuse = ReuseTokenSource(inner, clock);
  auto first = reuse->Token();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->AccessToken, "t1");
  EXPECT_EQ(first->RefreshToken, "r");
  EXPECT_EQ(first->ExtraString("oauth2.halvane.tokenSource"), "x");

  // 1000 - 775 = 225, exactly the margin, which still counts as fresh.
  clock->Advance(std::chrono::seconds(775));  // 225 s left: still served
  EXPECT_EQ(reuse->Token().value().AccessToken, "t1");
  EXPECT_EQ(fetched.load(), 1);
  // At 776 s, 224 s remain, so t2 is fetched and expires at 1776 s.
  clock->Advance(std::chrono::seconds(1));  // within the margin: fetched again, blocking
  EXPECT_EQ(reuse->Token().value().AccessToken, "t2");
  EXPECT_EQ(fetched.load(), 2);

  // The clock now stands at 1576 s, which leaves t2 200 s. The third fetch is due, and its error
  // is returned even though t2 has not expired.
  clock->Advance(std::chrono::seconds(800));
  auto failed = reuse->Token();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "endpoint down");
  // The failure is not remembered: the next call asks the source again and gets the fourth token.
  EXPECT_EQ(reuse->Token().value().AccessToken, "t4");
}

}  // namespace
}  // namespace cloud::platform::oauth2::halvane
