/*
 * Exercises credential selection from settings to real token requests, with local fakes standing
 * in for the token endpoint, the API and the IAM service. Each fixture holds a CleanEnv, since the
 * code under test reads environment variables on every call. The JWT tests judge a token by what
 * the API fake reports about it, the source tests check precedence and the token client, and the
 * impersonation tests inspect the requests the IAM fake recorded.
 */
#include "cloud/transport/internal/creds.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testutil/temp_dir.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/oauth2/halvane/halvane.h"
#include "cloud/platform/oauth2/transport.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/creds.h"
#include "cloud/transport/internal/impersonate/config.h"
#include "cloud/transport/internal/testing/settings_testing.h"
#include "cloud/transport/internal/transport_defaults.h"
#include "crypto/keys.h"

namespace cloud::transport::internal {
namespace {

namespace http = platform::http;
namespace oauth2 = platform::oauth2;
using cloud::testing::ScopedEnv;

// A file that can't be opened gives an empty string, so a wrong path shows up later, when the key
// is parsed.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key is read once, on first use. The string is never deleted, so it stays valid during static
// destruction.
const std::string& KeyPem() {
  static const std::string* const pem = new std::string(ReadSource("src/cloud/auth/internal/testdata/rsa_pkcs8.pem"));
  return *pem;
}

std::string PublicKeyPem() { return crypto::PrivateKey::ParsePem(KeyPem()).value().Public().MarshalPkixPem(); }

// The key and email are fixed and only the token endpoint varies, so each test can point the
// document at its own fake. An empty `quota` leaves the member out altogether.
std::string ServiceAccountJSON(const std::string& token_uri, const std::string& quota = "") {
  nlohmann::json j = {{"type", "service_account"},         {"project_id", "sa-project"},
                      {"private_key_id", "kid-1"},         {"private_key", KeyPem()},
                      {"client_email", "sa@sa-project.example"}, {"client_id", "1234"},
                      {"token_uri", token_uri}};
  if (!quota.empty()) j["quota_project_id"] = quota;
  return j.dump();
}

// Rows are ordered by precedence and then by ways the document can fail to supply a value. An
// absent variable (nullopt) and an empty one are separate cases that must behave alike.
TEST(GetQuotaProjectTest, OptionThenEnvironmentThenDocument) {
  testing::CleanEnv env;
  struct Case {
    std::string name;
    std::string option;
    std::optional<std::string> variable;
    std::optional<std::string> json;  // nullopt: no credentials record
    std::string want;
  };
  const std::vector<Case> cases = {
      {"option wins", "opt", "var", R"({"quota_project_id":"doc"})", "opt"},
      {"variable over document", "", "var", R"({"quota_project_id":"doc"})", "var"},
      {"empty variable is not set", "", "", R"({"quota_project_id":"doc"})", "doc"},
      {"document", "", std::nullopt, R"({"quota_project_id":"doc"})", "doc"},
      {"document without the member", "", std::nullopt, R"({"type":"service_account"})", ""},
      {"member not a text", "", std::nullopt, R"({"quota_project_id":7})", ""},
      {"unparsable document", "", std::nullopt, R"({"quota_project_id":"doc")", ""},
      {"no document (metadata server)", "", std::nullopt, "", ""},
      {"no record", "", std::nullopt, std::nullopt, ""},
      {"no record, variable", "", "var", std::nullopt, "var"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one row, so that a variable set here cannot reach the next.
    ScopedEnv var("HALVANE_CLOUD_QUOTA_PROJECT", c.variable);
    oauth2::Credentials record;
    if (c.json) record.JSON = *c.json;
    // The record is passed only when the row has a document text, even an empty one; nullopt
    // exercises the null pointer.
    EXPECT_EQ(GetQuotaProject(c.json ? &record : nullptr, c.option), c.want);
  }
}

// A service-account document whose token endpoint is the JWT-bearer fake, and an API fake that
// checks the bearer JWTs it receives with PyJWT against the document's public key.
class SelfSignedJWTTest : public ::testing::Test {
 protected:
  // Both fakes get the same public key, which matches the private key in the document. The API
  // fake is also told the token that the exchange yields for this client email, so a test can tell
  // a fetched token ("token") from a self-signed one ("jwt").
  void SetUp() override {
    auto token = cloud::testing::PythonServer::Start(
        "jwt_bearer_endpoint.py", {"--public-key=" + PublicKeyPem(), "--now=" + std::to_string(std::time(nullptr))});
    // A failed assertion here keeps the test body from running with a null server.
    ASSERT_TRUE(token) << token.error().message();
    token_ = std::move(*token);
    auto api = cloud::testing::PythonServer::Start(
        "jwt_api_server.py", {"--public-key=" + PublicKeyPem(), "--token=at-sa@sa-project.example"});
    ASSERT_TRUE(api) << api.error().message();
    api_ = std::move(*api);
  }

  // What the API fake says of the token the credentials send it.
  nlohmann::json CallAPI(const oauth2::CredentialsPtr& creds) {
    // The client obtains its token from the source while sending the request, so this call is what
    // triggers any token exchange.
    auto client = oauth2::NewClient(creds->TokenSource);
    auto resp = client->Get(base::Background(), api_->URL("/v1/things"));
    EXPECT_TRUE(resp) << resp.error().message();
    // EXPECT_TRUE doesn't leave the function, so this return keeps a failed result from being
    // dereferenced below.
    if (!resp) return nullptr;
    // The body is read before the status check so that a refusal's text appears in the failure
    // message.
    std::string body = http::ReadAll(*resp->body).value();
    (void)resp->body->Close();
    EXPECT_EQ(resp->status_code, 200) << body;
    return nlohmann::json::parse(body);
  }

  testing::CleanEnv env_;
  std::unique_ptr<cloud::testing::PythonServer> token_;
  std::unique_ptr<cloud::testing::PythonServer> api_;
};

// Scopes and a default audience are both present, and the scopes must win. The claims therefore
// hold the two scopes joined by a space and no audience.
TEST_F(SelfSignedJWTTest, ServiceAccountWithJwtWithScopeSignsItsOwnTokenWithTheDefaultScopes) {
  DialSettings ds;
  ds.CredentialsJSON = ServiceAccountJSON(token_->URL("/token"));
  ds.DefaultScopes = {"https://scope.example/a", "https://scope.example/b"};
  ds.DefaultAudience = "https://kms.example/";
  // This flag brings in the self-signed flow; the next test leaves it off and has no custom
  // audience, and its token comes from the endpoint.
  ds.EnableJwtWithScope = true;
  auto creds = Creds(base::Background(), ds);
  ASSERT_TRUE(creds) << creds.error().message();
  nlohmann::json seen = CallAPI(*creds);
  ASSERT_TRUE(seen.contains("jwt")) << seen.dump();
  EXPECT_EQ(seen["jwt"]["claims"]["iss"], "sa@sa-project.example");
  EXPECT_EQ(seen["jwt"]["claims"]["scope"], "https://scope.example/a https://scope.example/b");
  EXPECT_EQ(seen["jwt"]["claims"].value("aud", ""), "") << "scopes, no audience";
  EXPECT_EQ(seen["jwt"]["header"]["kid"], "kid-1");
  // The JWT is signed with the document's own key, so an empty log proves that no exchange took
  // place.
  EXPECT_TRUE(token_->Log().empty()) << "a self-signed JWT needs no token endpoint";
  EXPECT_EQ((*creds)->ProjectID, "sa-project");
}

// With neither EnableJwtWithScope nor a custom audience, the decoded record keeps its token
// source, which trades a signed assertion for an access token.
TEST_F(SelfSignedJWTTest, TheSameDocumentForTheObjectStoreAsksTheTokenEndpoint) {
  DialSettings ds;
  ds.CredentialsJSON = ServiceAccountJSON(token_->URL("/token"));
  ds.Scopes = {"https://scope.example/storage", "https://scope.example/platform"};
  auto creds = Creds(base::Background(), ds);
  ASSERT_TRUE(creds) << creds.error().message();
  nlohmann::json seen = CallAPI(*creds);
  EXPECT_EQ(seen["token"], "at-sa@sa-project.example") << seen.dump();
  const auto log = token_->Log();
  ASSERT_EQ(log.size(), 1u);
  // The body is form-encoded, so each colon of the grant type appears as %3A.
  EXPECT_NE(log[0].body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"), std::string::npos)
      << log[0].body;
}

// One settings object passes through three stages: scopes only, scopes with a custom audience,
// then neither. EnableJwtWithScope stays off throughout, so the universe alone brings in the JWT
// flow.
TEST_F(SelfSignedJWTTest, AnotherUniverseAlwaysSignsItsOwn) {
  ScopedEnv universe("HALVANE_CLOUD_UNIVERSE_DOMAIN", "other-universe.example");
  DialSettings ds;
  ds.CredentialsJSON = ServiceAccountJSON(token_->URL("/token"));

  ds.Scopes = {"https://scope.example/storage"};
  auto with_scopes = Creds(base::Background(), ds);
  ASSERT_TRUE(with_scopes) << with_scopes.error().message();
  nlohmann::json seen = CallAPI(*with_scopes);
  ASSERT_TRUE(seen.contains("jwt")) << seen.dump();
  EXPECT_EQ(seen["jwt"]["claims"]["scope"], "https://scope.example/storage");

  // A custom audience wins over the scopes.
  ds.Audiences = {"https://api.other-universe.example/"};
  // HasCustomAudience now rules out the scope branch in credsFromJSON, although ds.Scopes is still
  // filled. That is why the claims carry `aud` and no `scope`.
  auto with_audience = Creds(base::Background(), ds);
  ASSERT_TRUE(with_audience) << with_audience.error().message();
  seen = CallAPI(*with_audience);
  ASSERT_TRUE(seen.contains("jwt")) << seen.dump();
  EXPECT_EQ(seen["jwt"]["claims"]["aud"], "https://api.other-universe.example/");
  EXPECT_FALSE(seen["jwt"]["claims"].contains("scope"));
  EXPECT_TRUE(token_->Log().empty());

  ds.Scopes.clear();
  ds.Audiences.clear();
  // No defaults were set either, so there is nothing to put in the JWT. The error comes from Creds
  // itself, before any token is requested.
  auto neither = Creds(base::Background(), ds);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message(), "neither scopes or audience are available for the self-signed JWT");
}

class CredsSourcesTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before its path is handed out.
  std::string Write(const std::string& name, const std::string& data) {
    std::ofstream(dir_.Path(name)) << data;
    return dir_.Path(name);
  }
  testing::CleanEnv env_;
  base::testutil::TempDir dir_{"creds"};
};

TEST_F(CredsSourcesTest, AnUnreadableFileEndsTheSearch) {
  // Discovery would find this document; the file named in the settings must stop it.
  ScopedEnv file("HALVANE_APPLICATION_CREDENTIALS", Write("env.json", ServiceAccountJSON("http://127.0.0.1:1/t")));
  DialSettings ds;
  // The path lies inside the fixture's own temporary directory, where nothing was written under
  // this name.
  ds.CredentialsFile = dir_.Path("missing.json");
  auto creds = Creds(base::Background(), ds);
  ASSERT_FALSE(creds);
  EXPECT_TRUE(creds.error().message().starts_with("cannot read credentials file: ")) << creds.error().message();
  // The underlying read error is formatted into the message, so the user can see which file was
  // meant.
  EXPECT_NE(creds.error().message().find("missing.json"), std::string::npos) << creds.error().message();
}

// The same mismatched settings run on both paths: first accepted by the new library, then refused
// once the variable below turns that library off.
TEST_F(CredsSourcesTest, TypedDocumentsAreCheckedOnTheOldPathOnly) {
  DialSettings ds;
  ds.AuthCredentialsJSON =
      R"({"type":"authorized_user","client_id":"c","client_secret":"s","refresh_token":"r"})";
  ds.AuthCredentialsType = "service_account";
  ds.Scopes = {"https://scope.example/a"};
  // A typed document selects the new credential library, which does not check the type.
  auto unchecked = Creds(base::Background(), ds);
  EXPECT_TRUE(unchecked) << unchecked.error().message();

  // Lasts to the end of the test, so the typed file further down is also handled by baseCreds.
  ScopedEnv disable("HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB", "true");
  auto checked = Creds(base::Background(), ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), R"(credential type mismatch: got "authorized_user", expected "service_account")");

  // Also from a typed file.
  ds.AuthCredentialsJSON.clear();
  // The document holds nothing but its type. That is enough, because the type is checked before
  // the rest is decoded.
  ds.AuthCredentialsFile = Write("user.json", R"({"type":"authorized_user"})");
  checked = Creds(base::Background(), ds);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), R"(credential type mismatch: got "authorized_user", expected "service_account")");
}

// Fills every source at once and removes the winner step by step, so each stage shows which one
// comes next.
TEST_F(CredsSourcesTest, ExplicitRecordsAndTokenSourcesComeFirst) {
  auto internal = std::make_shared<const oauth2::Credentials>(oauth2::Credentials{.ProjectID = "internal"});
  auto given = std::make_shared<const oauth2::Credentials>(oauth2::Credentials{.ProjectID = "given"});
  auto ts = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "static"});
  DialSettings ds;
  ds.TokenSource = ts;
  // Reading this file would fail, so the two lookups that succeed while it is set also show that
  // the records are returned before any file is opened.
  ds.CredentialsFile = dir_.Path("missing.json");
  ds.Credentials = given;
  ds.InternalCredentials = internal;
  // Compares pointers: the caller's own record comes back, not a copy.
  EXPECT_EQ(Creds(base::Background(), ds).value(), internal);
  ds.InternalCredentials = nullptr;
  EXPECT_EQ(Creds(base::Background(), ds).value(), given);
  ds.Credentials = nullptr;
  // Must be cleared before the token source is tried, because baseCreds looks at documents first
  // and would stop at the missing file.
  ds.CredentialsFile.clear();
  auto only_ts = Creds(base::Background(), ds);
  ASSERT_TRUE(only_ts);
  EXPECT_EQ((*only_ts)->TokenSource, ts);
  EXPECT_TRUE((*only_ts)->JSON.empty());
}

TEST_F(CredsSourcesTest, GetOAuth2ConfigurationFollowsTheMTLSMode) {
  const deployment::Values& v = deployment::Get();
  DialSettings ds;
  // No certificate source and no client in the context, so the client stays null.
  auto plain = GetOAuth2Configuration(base::Background(), ds);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->token_url, v.token_url);
  EXPECT_FALSE(plain->mtls);
  EXPECT_EQ(plain->client, nullptr);

  auto client = std::make_shared<const http::Client>(std::make_shared<http::Transport>());
  // Pointer equality shows that the context's client is reused as it is, with no new one built
  // around it.
  EXPECT_EQ(GetOAuth2Configuration(WithHTTPClient(base::Background(), client), ds)->client, client);

  // The settings still have no certificate source, so the endpoint changes because of the mode
  // alone.
  ScopedEnv always("HALVANE_API_USE_MTLS_ENDPOINT", "always");
  auto mtls = GetOAuth2Configuration(base::Background(), ds);
  ASSERT_TRUE(mtls);
  EXPECT_EQ(mtls->token_url, v.mtls_token_url);
  EXPECT_TRUE(mtls->mtls);
}

// With a certificate source, token requests go through a client of their own that presents the
// certificate and still verifies the server, to the mutual-TLS token endpoint in the "auto" mode.
TEST_F(CredsSourcesTest, TheTokenClientPresentsTheCertificateAndVerifiesTheServer) {
  ScopedEnv use_cert("HALVANE_API_USE_CLIENT_CERTIFICATE", "true");
  // -Verify makes the peer demand a client certificate.
  auto peer = cloud::testing::StartSServer({"-Verify", "1"});
  ASSERT_TRUE(peer) << peer.error().message();
  DialSettings ds;
  ds.ClientCertSource = std::make_shared<const testing::TestClientCertSource>();
  // Each call builds a new configuration and therefore a new transport. The second call can't
  // reuse a connection that was accepted under the first call's CA.
  auto page = [&](const std::string& ca_pem) -> base::Result<std::string> {
    // The defaults hold only inside this call. They choose which CA the token client accepts and
    // switch any proxy off.
    ScopedTransportDefaults trust(http::TransportOptions{.proxy = nullptr, .root_cas_pem = ca_pem});
    auto config = GetOAuth2Configuration(base::Background(), ds);
    if (!config) return base::Fail(config.error());
    // No mode is set in this test; the certificate source is what selects the mutual-TLS endpoint.
    EXPECT_EQ(config->token_url, deployment::Get().mtls_token_url);
    EXPECT_TRUE(config->mtls);
    auto resp = config->client->Get(base::Background(), peer->URL("/"));
    if (!resp) return base::Fail(resp.error());
    auto body = http::ReadAll(*resp->body);
    (void)resp->body->Close();
    return body;
  };
  auto trusted = page(cloud::testing::TestCA().ca_pem);
  ASSERT_TRUE(trusted) << trusted.error().message();
  // The peer's page reports the certificate it received, so the subject name proves that ours was
  // presented.
  EXPECT_NE(trusted->find("CN=halvane-test-client"), std::string::npos) << *trusted;
  EXPECT_FALSE(page(cloud::testing::TestCA().other_ca_pem)) << "a server of an unknown CA is refused";
}

// The IAM credentials fake over HTTPS at the deployment's IAM host, reached through a client
// that trusts the test CA.
class ImpersonationTest : public ::testing::Test {
 protected:
  // `values_` is built from iam_.port(), and members are initialized in declaration order, so
  // `iam_` must stay declared before `values_`.
  ImpersonationTest() : values_(WithIAMHost(iam_.port())) {
    http::TransportOptions t{.proxy = nullptr};
    t.root_cas_pem = cloud::testing::TestCA().ca_pem;
    client_ = std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(t)));
    ctx_ = WithHTTPClient(base::Background(), client_);
  }
  // Static, because it runs in the initializer list before the object is complete. It copies the
  // current deployment values and changes only the IAM host.
  static deployment::Values WithIAMHost(int port) {
    deployment::Values v = deployment::Get();
    v.iam_credentials_host_template = "127.0.0.1:" + std::to_string(port);
    return v;
  }
  // The settings share `config_` instead of copying it, which lets a test check afterwards that
  // Creds left it alone. With no argument, neither the settings nor the config has scopes.
  DialSettings Settings(std::vector<std::string> scopes = {}) {
    DialSettings ds;
    ds.TokenSource = oauth2::StaticTokenSource(oauth2::Token{.AccessToken = "base-token"});
    ds.Scopes = std::move(scopes);
    ds.ImpersonationConfig = config_;
    return ds;
  }
  // The time is plain text rather than a time value, so a test can also send one that doesn't
  // parse.
  static std::string Answer(std::string_view expire_time) {
    return nlohmann::json{{"accessToken", "impersonated-token"}, {"expireTime", expire_time}}.dump();
  }

  testing::CleanEnv env_;
  cloud::testing::LoopbackServer iam_{{.tls = true}};
  deployment::testing::ScopedValues values_;
  std::shared_ptr<const http::Client> client_;
  base::ContextPtr ctx_;
  std::shared_ptr<impersonate::Config> config_ = std::make_shared<impersonate::Config>(
      impersonate::Config{.Target = "target@p.example", .Delegates = {"d1@p.example", "d2@p.example"}});
};

TEST_F(ImpersonationTest, OneIAMCallServesManyTokens) {
  // One answer is scripted for a hundred Token calls. Its expiry lies far in the future, so the
  // cached token never needs renewal during the loop.
  iam_.Script({{.headers = {{"Content-Type", "application/json"}}, .body = Answer("2999-01-02T03:04:05Z")}});
  auto creds = Creds(ctx_, Settings({"https://scope.example/a", "https://scope.example/b"}));
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_TRUE((*creds)->JSON.empty());
  for (int i = 0; i < 100; ++i) {
    auto tok = (*creds)->TokenSource->Token();
    ASSERT_TRUE(tok) << tok.error().message();
    EXPECT_EQ(tok->AccessToken, "impersonated-token");
    EXPECT_EQ(tok->Type(), "Bearer");
    EXPECT_EQ(platform::walltime::FormatRFC3339(tok->Expiry), "2999-01-02T03:04:05Z");
  }
  const auto requests = iam_.Requests();
  // Asserts the count first, because the next line indexes the list. A count of 1 shows that the
  // token was reused.
  ASSERT_EQ(requests.size(), 1u);
  const cloud::testing::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken");
  EXPECT_EQ(r.header.Get("Authorization"), "Bearer base-token");
  EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
  // The settings' scopes reach the body although `config_` has none, and each delegate is expanded
  // to a resource name. The config sets no lifetime, so "3600s" is the default.
  EXPECT_EQ(r.body,
            R"({"delegates":["projects/-/serviceAccounts/d1@p.example","projects/-/serviceAccounts/d2@p.example"],)"
            R"("lifetime":"3600s","scope":["https://scope.example/a","https://scope.example/b"]})");
  // impersonatedCreds fills the scopes in its own copy; writing through the shared pointer would
  // make this fail.
  EXPECT_TRUE(config_->Scopes.empty()) << "the caller's configuration is left as it was";
}

// Covers a refused request, an expiry that isn't a time and a body that isn't JSON. Each answer
// gets new credentials, so no state carries over from the failure before.
TEST_F(ImpersonationTest, FailuresOfTheIAMService) {
  const std::string big(2 << 20, 'x');
  std::string body = big;
  // The body is 2 MiB and the message keeps the first 1 MiB, which is bytes 0 to 1048575. The 'y'
  // sits at index 1048575, the last byte kept, so a cut one byte short would lose it.
  body[(1 << 20) - 1] = 'y';
  iam_.Script({{.status = 403, .body = body}});
  auto creds = Creds(ctx_, Settings({"s"}));
  // Creation succeeds because the IAM service is first called when a token is requested.
  ASSERT_TRUE(creds);
  auto tok = (*creds)->TokenSource->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "impersonate: status code 403: " + body.substr(0, 1 << 20));

  iam_.Script({{.body = Answer("tomorrow")}});
  creds = Creds(ctx_, Settings({"s"}));
  tok = (*creds)->TokenSource->Token();
  ASSERT_FALSE(tok);
  // The inner text is taken from the parser itself, so this test doesn't depend on its wording.
  EXPECT_EQ(tok.error().message(),
            "impersonate: unable to parse expiry: " + platform::walltime::ParseRFC3339("tomorrow").error().message());

  iam_.Script({{.body = "{not json"}});
  creds = Creds(ctx_, Settings({"s"}));
  tok = (*creds)->TokenSource->Token();
  ASSERT_FALSE(tok);
  // Only the prefix is compared, since the decoder's own message follows it.
  EXPECT_TRUE(tok.error().message().starts_with("impersonate: unable to parse response: ")) << tok.error().message();
}

TEST_F(ImpersonationTest, NoScopesAnywhereThroughTheUnvalidatedEntry) {
  const DialSettings ds = Settings();
  // The option overwrites the whole settings record, so the entry point works with exactly these
  // settings.
  std::vector<option::ClientOptionPtr> opts = {testing::Edit([ds](DialSettings& s) { s = ds; })};
  // The settings' validation refuses this; the options' entry does not validate.
  EXPECT_TRUE(ds.Validate());
  auto creds = transport::Creds(ctx_, opts);
  // The empty scope list is filled from settings that are empty too, so the impersonation code
  // refuses it when the credentials are created, not at the first token.
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().message(), "impersonate: scopes must be provided");
  // Shows that the refusal came before any request was sent.
  EXPECT_TRUE(iam_.Requests().empty());
}

}  // namespace
}  // namespace cloud::transport::internal
