/*
 * Feeds credentials documents to fileCredentials and checks the resulting token, project, universe
 * domain and quota project, or the exact error text. Documents come from testdata templates whose
 * markers are filled with JSON, so a test can point a document's endpoints at a fake on the
 * loopback host. The fakes record the requests they get, and tests compare those records with what
 * each kind of document should send. Where nothing may leave the process, a client that counts and
 * fails stands in for the network. Self-signed tokens are checked by PyJWT in a child process, so
 * signing and verifying do not share code.
 */
#include "cloud/auth/credentials/file_credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "cloud/auth/internal/headers/headers.h"
#include "cloud/auth/internal/regionalaccessboundary/testing/testing.h"
#include "cloud/auth/jwt/jwt.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/process/process.h"
#include "cloud/platform/url/url.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials {
namespace {

namespace http = platform::http;
using ::cloud::testing::LoopbackServer;

// The path is relative to the source tree, so the tests do not depend on the working directory. A
// missing or empty file gives an empty string and a non-fatal failure naming the path; the calling
// test goes on and may fail again further down.
std::string ReadFile(const std::string& path) {
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << path;
  return s.str();
}

// A JSON text.
std::string Q(const std::string& s) { return nlohmann::json(s).dump(); }

// A testdata document with each "{name}" replaced by the JSON given for it.
std::string Document(const std::string& name, const std::map<std::string, std::string>& json = {}) {
  // Values go in as raw JSON, so a string has to pass through Q first and a bare "null" stays a
  // JSON null. A marker without an entry in the map is left in the text.
  std::string doc = ReadFile("src/cloud/auth/credentials/testdata/" + name);
  for (const auto& [key, value] : json) {
    const std::string marker = "{" + key + "}";
    // The search resumes behind the inserted value, so a value that contains its own marker is not
    // expanded again and cannot loop. Later keys of the map do scan text inserted by earlier ones:
    // "source" is put in before "universe_domain" and "url", so a nested document must have its
    // own markers filled before it is passed in, or the outer values would land in it.
    for (std::size_t at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + value.size())) {
      doc.replace(at, marker.size(), value);
    }
  }
  return doc;
}

// The same file supplies the private key in the documents and, in VerifyWithPyJWT, the public half
// that checks signatures, so the two cannot drift apart.
const char* const kKeyFile = "src/cloud/auth/internal/testdata/rsa_pkcs8.pem";

// A service-account document with the test key; `universe_domain` and `token_uri` as JSON.
std::string ServiceAccount(const std::string& universe_domain, const std::string& token_uri = "null") {
  // Q is needed for the key because a PEM text has line breaks, which JSON strings must carry
  // escaped. With the default of null for `token_uri` the document names no endpoint of its own.
  return Document("service_account.json",
                  {{"private_key", Q(ReadFile(kKeyFile))}, {"token_uri", token_uri}, {"universe_domain", universe_domain}});
}

using ::cloud::testing::PlainClient;

// The header and claims of a JWT as PyJWT reads them after checking its RS256 signature with the
// public half of the test key; the checker's output when it fails.
std::string VerifyWithPyJWT(const std::string& token) {
  // With `-c`, sys.argv[0] is "-c" itself, so the key path is argv[1] and the token argv[2]. PyJWT
  // refuses a token that has an "aud" claim when no audience is passed to decode, hence verify_aud
  // is off and the tests compare "aud" themselves. Expiry is still checked.
  static const char* const kScript = R"(
import json, sys, jwt
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), password=None).public_key()
claims = jwt.decode(sys.argv[2], key, algorithms=["RS256"], options={"verify_aud": False})
print(json.dumps({"header": jwt.get_unverified_header(sys.argv[2]), "claims": claims}, sort_keys=True))
)";
  platform::process::Command cmd;
  cmd.argv = {"/usr/bin/python3", "-c", kScript, std::string(HALVANE_SOURCE_DIR) + "/" + kKeyFile, token};
  cmd.env = platform::process::Environ();
  auto out = platform::process::Run(base::Background(), cmd);
  // Both failure texts are not JSON. Callers parse the result with exceptions turned off, get a
  // value that is not an object, and print this text as the reason.
  if (!out) return "python3 did not run: " + out.error().message();
  if (out->exit_code != 0) return "PyJWT refused the token: " + out->stderr_data;
  return out->stdout_data;
}

// The token endpoint fake: answers every request with an access token named after the number
// of the request.
struct TokenFake {
  // The handler captures `this`, so a TokenFake has to stay where it was constructed for as long
  // as its server runs.
  TokenFake() {
    server.Handle([this](const cloud::testing::RecordedRequest&) {
      // Counting starts at 1, so the first reply carries "endpoint-token-1". The increment is
      // atomic and its result is kept in `n`, which gives two overlapping requests different
      // names.
      const int n = ++count;
      return cloud::testing::Reply{
          .headers = {{"Content-Type", "application/json"}},
          .body = R"({"access_token": "endpoint-token-)" + std::to_string(n) + R"(", "token_type": "Bearer", "expires_in": 3600})"};
    });
  }
  // The assertion of the request `i`, decoded.
  jwt::Claims Assertion(std::size_t i) const {
    // `i` counts from 0 over the requests recorded so far, and at() throws if there was no such
    // request. DecodeJWS is given no key, so the tests that use this compare claims and do not
    // verify the signature.
    auto form = platform::url::ParseQuery(server.Requests().at(i).body);
    EXPECT_TRUE(form.has_value());
    auto claims = jwt::DecodeJWS(form->Get("assertion"));
    EXPECT_TRUE(claims.has_value());
    return claims.value_or(jwt::Claims{});
  }
  // Declared before `server` and therefore destroyed after it, so the counter outlives the server
  // whose handler increments it.
  std::atomic<int> count{0};
  LoopbackServer server;
};

// The IAM credentials fake: mints "<target>-token" for the account in the URL.
struct IAMFake {
  IAMFake() {
    server.Handle([](const cloud::testing::RecordedRequest& req) {
      const std::size_t from = req.path.find("serviceAccounts/") + 16;
      const std::string target = req.path.substr(from, req.path.find(':', from) - from);
      // The token names the account it was minted for, so the Authorization header of a following
      // call shows which step of a chain supplied it. The expiry lies far ahead so that the token
      // does not count as stale during a test.
      return cloud::testing::Reply{.body = R"({"accessToken": ")" + target + R"(-token", "expireTime": "2099-01-01T00:00:00Z"})"};
    });
  }
  std::string URL(const std::string& target) const {
    return server.URL("/v1/projects/-/serviceAccounts/" + target + ":generateAccessToken");
  }
  LoopbackServer server;
};

// An HTTP client that records what it would send and answers nothing.
struct RecordingClient {
  // Held by shared pointer and captured by value in the transport, so the count stays valid if
  // credentials keep the client longer than this struct lives. It must be declared before
  // `client`, whose initializer reads it.
  std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const http::Client> client = std::make_shared<const http::Client>(
      std::make_shared<http::RoundTripperFunc>([sent = sent](const http::Request&) -> base::Result<http::Response> {
        // Counted before failing, so an attempt shows up in `sent` even if the code under test
        // swallows the error.
        ++*sent;
        return base::Fail(base::Error("recording client: nothing is sent"));
      }));
};

TEST(FileCredentials, KindsWithoutCredentials) {
  struct Case {
    const char* doc;
    const char* want;
  };
  // Several rows also fix the order of checks. The "wvnt_service_account" row with an http
  // "token_uri" leaves STSAudience unset and still expects the URL error, so the URL is checked
  // first. An impersonated document lacking either its source or its URL fails before the source
  // is looked at, since the row with the unknown source type "x" and no URL reports the missing
  // field; with both present, the source's own error comes through unchanged. Type names are
  // matched with case.
  const Case cases[] = {
      {R"({})", "credentials: unsupported unidentified file type"},
      {R"({"type": ""})", "credentials: unsupported unidentified file type"},
      {R"({"type": "x"})", "credentials: unsupported filetype \"x\""},
      {R"({"type": "Service_Account"})", "credentials: unsupported filetype \"Service_Account\""},
      {R"({"type": "external_account"})", "externalaccount: Audience must be set"},
      {R"({"type": "external_account", "audience": "a", "token_url": "http://sts.example/token"})",
       "credentials: \"token_url\" must be an https URL: \"http://sts.example/token\""},
      {R"({"type": "external_account", "audience": "a",
           "service_account_impersonation_url": "http://iam.example/x:generateAccessToken"})",
       "credentials: \"service_account_impersonation_url\" must be an https URL: "
       "\"http://iam.example/x:generateAccessToken\""},
      {R"({"type": "external_account_authorized_user"})",
       "credentials: invalid external_account_authorized_user configuration"},
      {R"({"type": "external_account_authorized_user", "client_id": "c", "client_secret": "s", "refresh_token": "r",
           "token_url": "http://sts.example/token"})",
       "credentials: \"token_url\" must be an https URL: \"http://sts.example/token\""},
      {R"({"type": "wvnt_service_account"})", "credentials: unsupported wvnt_service_account format \"\""},
      {R"({"type": "wvnt_service_account", "format_version": "1", "token_uri": "http://sts.example/token"})",
       "credentials: \"token_uri\" must be an https URL: \"http://sts.example/token\""},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {R"({"type": "service_account", "private_key": 1})",
       "json: cannot unmarshal number 1 into member \"private_key\" of type string"},
      {R"({"type": "impersonated_service_account", "delegates": [1]})",
       "json: cannot unmarshal number 1 into member \"delegates[0]\" of type string"},
      {R"({"type": "impersonated_service_account", "source_credentials": {"type": "x"}})",
       "missing 'source_credentials' field or 'service_account_impersonation_url' in credentials"},
      {R"({"type": "impersonated_service_account", "service_account_impersonation_url": "https://iam.example/x"})",
       "missing 'source_credentials' field or 'service_account_impersonation_url' in credentials"},
      {R"({"type": "impersonated_service_account", "service_account_impersonation_url": "https://iam.example/x",
           "source_credentials": {"type": "x"}})",
       "credentials: unsupported filetype \"x\""},
      {R"({"type": "impersonated_service_account", "service_account_impersonation_url": "https://iam.example/x",
           "source_credentials": {"type": "external_account"}})",
       "externalaccount: Audience must be set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Fresh for each row, because fileCredentials may write UseSelfSignedJWT into the options and
    // a leftover would change the flow of later rows.
    DetectOptions opts;
    auto creds = fileCredentials(c.doc, opts);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().message(), c.want);
  }
}

TEST(ServiceAccount, OutsideTheDefaultUniverseSignsItsOwnTokens) {
  DetectOptions opts{.Scopes = {"https://scopes.example/a", "https://scopes.example/b"}};
  RecordingClient nothing;
  opts.Client = nothing.client;
  // The "token_uri" is plain http on a host that is not loopback, which the two-legged flow would
  // refuse. Success here, together with a `sent` count of 0 below, shows that self-signing neither
  // checks nor contacts the endpoint.
  auto creds = fileCredentials(ServiceAccount(Q("other-universe.example"), Q("http://oauth2.example/token")), opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  // The caller did not set this; handleServiceAccount wrote it because the document's universe is
  // not the default one.
  EXPECT_TRUE(opts.UseSelfSignedJWT);
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Type, "Bearer");
  EXPECT_EQ(*nothing.sent, 0);

  // The last argument turns exceptions off, so a failure text from VerifyWithPyJWT becomes a
  // discarded value and the assertion below reports it. The message there runs Python a second
  // time, but just when the assertion fails.
  auto verified = nlohmann::json::parse(VerifyWithPyJWT(tok->Value), nullptr, false);
  ASSERT_TRUE(verified.is_object()) << VerifyWithPyJWT(tok->Value);
  EXPECT_EQ(verified["header"], nlohmann::json::parse(R"({"alg": "RS256", "kid": "kid-1", "typ": "JWT"})"));
  const auto& claims = verified["claims"];
  EXPECT_EQ(claims["iss"], "sa@sa-project.example");
  EXPECT_EQ(claims["sub"], "sa@sa-project.example");
  // With scopes and no audience the claim is present and empty rather than left out.
  EXPECT_EQ(claims["aud"], "");
  EXPECT_EQ(claims["scope"], "https://scopes.example/a https://scopes.example/b");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  // The token's Expiry has to equal the signed "exp", or the token cache would judge freshness by
  // a different time than the receiver does.
  EXPECT_EQ(tok->Expiry, platform::walltime::Time::Unix(claims["exp"].get<std::int64_t>()));

  auto universe = (*creds)->UniverseDomain(base::Background());
  ASSERT_TRUE(universe.has_value());
  EXPECT_EQ(*universe, "other-universe.example");
}

// Covers the other inputs of self-signing: an audience alone, neither audience nor scopes, and a
// key that does not parse. Both failures surface from fileCredentials itself, before a token is
// asked for.
TEST(ServiceAccount, SelfSignedWithAnAudienceOrNeither) {
  DetectOptions with_audience{.Audience = "https://api.example/", .UseSelfSignedJWT = true};
  auto creds = fileCredentials(ServiceAccount("null"), with_audience);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  auto verified = nlohmann::json::parse(VerifyWithPyJWT(tok->Value), nullptr, false);
  ASSERT_TRUE(verified.is_object()) << VerifyWithPyJWT(tok->Value);
  EXPECT_EQ(verified["claims"]["aud"], "https://api.example/");
  EXPECT_FALSE(verified["claims"].contains("scope"));

  // UseSelfSignedJWT is left unset; the universe in the document is enough to lead to
  // self-signing, which then finds nothing to put into the token.
  DetectOptions neither;
  auto none = fileCredentials(ServiceAccount(Q("other-universe.example")), neither);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "credentials: both scopes and audience are empty");

  // An audience is given so that the error about missing scopes and audience cannot hide the one
  // about the key.
  DetectOptions bad_key{.Audience = "a", .UseSelfSignedJWT = true};
  auto broken = fileCredentials(R"({"type": "service_account", "private_key": "not a key"})", bad_key);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("credentials: could not parse key: ")) << broken.error().message();
}

// The default universe can be named outright or left as null, and both must lead to the token
// endpoint with UseSelfSignedJWT untouched.
TEST(ServiceAccount, TheDefaultUniverseTakesTheTwoLeggedFlow) {
  TokenFake endpoint;
  for (const std::string& universe : {Q(deployment::Get().default_universe_domain), std::string("null")}) {
    SCOPED_TRACE(universe);
    DetectOptions opts{.Scopes = {"https://scopes.example/a"}, .Subject = "user@p.example", .Client = PlainClient()};
    // The fake serves both rounds of the loop, so its record keeps growing: `before` is 0 in the
    // first round and 1 in the second, and is also the index of the request this round makes. For
    // the same reason the token is compared by prefix.
    const std::size_t before = endpoint.server.Requests().size();
    auto creds = fileCredentials(ServiceAccount(universe, Q(endpoint.server.URL("/token"))), opts);
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    EXPECT_FALSE(opts.UseSelfSignedJWT);
    auto tok = (*creds)->Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_TRUE(tok->Value.starts_with("endpoint-token-")) << tok->Value;
    ASSERT_EQ(endpoint.server.Requests().size(), before + 1);
    const jwt::Claims assertion = endpoint.Assertion(before);
    EXPECT_EQ(assertion.Iss, "sa@sa-project.example");
    // Subject replaces the account in "sub" while "iss" stays the account, which is how the
    // assertion asks for a token on behalf of another user.
    EXPECT_EQ(assertion.Sub, "user@p.example");
    EXPECT_EQ(assertion.Scope, "https://scopes.example/a");
    EXPECT_EQ(assertion.Aud, endpoint.server.URL("/token"));
  }
}

TEST(ServiceAccount, AnHTTPTokenEndpointElsewhereIsRefused) {
  for (const char* uri : {"http://oauth2.example/token", "http://10.0.0.1/token", "ftp://oauth2.example/token"}) {
    SCOPED_TRACE(uri);
    RecordingClient nothing;
    DetectOptions opts{.Scopes = {"s"}, .Client = nothing.client};
    auto creds = fileCredentials(ServiceAccount("null", Q(uri)), opts);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().message(), std::string("credentials: \"token_uri\" must be an https URL: ") + Q(uri));
    EXPECT_EQ(*nothing.sent, 0);
  }
}

TEST(Impersonated, SourceOfAnySortThroughTheIAMService) {
  TokenFake endpoint;
  IAMFake iam;
  // The outer document's source is itself impersonated, whose source is a service account.
  const std::string inner = Document("impersonated.json", {{"url", Q(iam.URL("middle@p.example"))},
                                                           {"source", ServiceAccount("null", Q(endpoint.server.URL("/token")))},
                                                           {"universe_domain", "null"}});
  const std::string outer = Document("impersonated.json", {{"url", Q(iam.URL("target@p.example"))},
                                                           {"source", inner},
                                                           {"universe_domain", Q("imp-universe.example")}});
  DetectOptions opts{.Client = PlainClient()};
  auto creds = fileCredentials(outer, opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "target@p.example-token");
  EXPECT_EQ(tok->Type, "Bearer");

  ASSERT_EQ(endpoint.server.Requests().size(), 1u);
  // The source's assertion asks for the cloud-platform scope although neither the caller nor this
  // test named one; impersonation needs it to call the IAM service.
  EXPECT_EQ(endpoint.Assertion(0).Scope, deployment::CloudPlatformScope());
  const auto calls = iam.server.Requests();
  ASSERT_EQ(calls.size(), 2u);
  const std::string cloud_platform = Q(deployment::CloudPlatformScope());
  EXPECT_EQ(calls[0].path, "/v1/projects/-/serviceAccounts/middle@p.example:generateAccessToken");
  EXPECT_EQ(calls[0].header.Get("Authorization"), "Bearer endpoint-token-1");
  // Both documents come from the same template, yet the inner one does not ask for the template's
  // file scope. As a source it is built with the cloud-platform scope as its caller's scope, and a
  // caller's scopes take precedence.
  EXPECT_EQ(calls[0].body, R"({"delegates":["delegate@p.example"],"lifetime":"3600s","scope":[)" + cloud_platform + "]}");
  EXPECT_EQ(calls[1].path, "/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken");
  EXPECT_EQ(calls[1].header.Get("Authorization"), "Bearer middle@p.example-token");
  EXPECT_EQ(calls[1].body, R"({"delegates":["delegate@p.example"],"lifetime":"3600s","scope":["https://scopes.example/file-scope"]})");
  EXPECT_EQ(calls[1].header.Get("Content-Type"), "application/json");

  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "imp-universe.example");
  // JSON() hands back the input text as it was given, not a re-encoded form, so a string
  // comparison is enough.
  EXPECT_EQ((*creds)->JSON(), outer);

  // The caller's scopes win over the document's.
  DetectOptions scoped{.Scopes = {"https://scopes.example/caller"}, .Client = PlainClient()};
  auto caller = fileCredentials(outer, scoped);
  ASSERT_TRUE(caller.has_value()) << caller.error().message();
  ASSERT_TRUE((*caller)->Token(base::Background()).has_value());
  // The call for the target is the last of the chain, so back() picks it whatever number of calls
  // came before.
  EXPECT_EQ(iam.server.Requests().back().body,
            R"({"delegates":["delegate@p.example"],"lifetime":"3600s","scope":["https://scopes.example/caller"]})");
}

// The source document is complete, so the URL is the one thing left to object to. A `sent` count
// of 0 shows that the source was not asked for a token on the way to the refusal.
TEST(Impersonated, AnHTTPImpersonationURLElsewhereIsRefused) {
  RecordingClient nothing;
  DetectOptions opts{.Client = nothing.client};
  const std::string doc = Document(
      "impersonated.json", {{"url", Q("http://iam.example/v1/projects/-/serviceAccounts/t@p.example:generateAccessToken")},
                            {"source", ServiceAccount("null")},
                            {"universe_domain", "null"}});
  auto creds = fileCredentials(doc, opts);
  ASSERT_FALSE(creds.has_value());
  EXPECT_TRUE(creds.error().message().starts_with("credentials: \"service_account_impersonation_url\" must be an https URL"))
      << creds.error().message();
  EXPECT_EQ(*nothing.sent, 0);
}

// The environment variables for project, quota project and universe are overridden for this test,
// so that settings of the machine it runs on cannot change the expected values.
TEST(FileCredentials, PropertiesByKind) {
  ::cloud::testing::ScopedEnv project("HALVANE_CLOUD_PROJECT", std::nullopt);
  ::cloud::testing::ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt);
  ::cloud::testing::ScopedEnv universe("HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt);
  struct Case {
    const char* name;
    std::string doc;
    std::string option_universe;
    std::string want_project, want_universe, want_quota;
  };
  const std::string default_universe = deployment::Get().default_universe_domain;
  // For a service account the caller's universe wins over the file's, and the default fills in
  // when both are absent. An authorized user keeps the file's universe even against the caller's.
  // A project or quota project that the document does not name is an empty string and not an
  // error, which value() would turn into an exception.
  const Case cases[] = {
      {"service account, the caller's universe", ServiceAccount(Q("file-universe.example")), "caller-universe.example",
       "sa-project", "caller-universe.example", ""},
      {"service account, the file's universe", ServiceAccount(Q("file-universe.example")), "", "sa-project",
       "file-universe.example", ""},
      {"service account, no universe", ServiceAccount("null"), "", "sa-project", default_universe, ""},
      {"authorized user, always the file's universe", Document("authorized_user.json"), "caller-universe.example", "",
       "user-universe.example", "user-quota"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope is needed by the rows outside the default universe: they are self-signed, and
    // building them fails without scopes or an audience. No client is set, as no token is
    // requested.
    DetectOptions opts{.Scopes = {"s"}, .UniverseDomain = c.option_universe};
    auto creds = fileCredentials(c.doc, opts);
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), c.want_project);
    EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), c.want_universe);
    EXPECT_EQ((*creds)->QuotaProjectID(base::Background()).value(), c.want_quota);
    EXPECT_EQ((*creds)->JSON(), c.doc);
  }
}

// The document takes its endpoint from the options' TokenURL, and http is accepted there because
// the fake is on the loopback host. The client id and secret travel in the form body, unlike the
// external-account refresh, which sends them as basic authentication.
TEST(AuthorizedUser, RefreshesAtTheOptionsTokenEndpoint) {
  LoopbackServer endpoint;
  endpoint.Script({{.headers = {{"Content-Type", "application/json"}},
                    .body = R"({"access_token": "user-token", "token_type": "Bearer", "expires_in": 3600})"}});
  DetectOptions opts{.Scopes = {"https://scopes.example/a"}, .TokenURL = endpoint.URL("/user-token"), .Client = PlainClient()};
  auto creds = fileCredentials(Document("authorized_user.json"), opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "user-token");
  ASSERT_EQ(endpoint.Requests().size(), 1u);
  auto form = platform::url::ParseQuery(endpoint.Requests()[0].body);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(endpoint.Requests()[0].path, "/user-token");
  EXPECT_EQ(form->Get("grant_type"), "refresh_token");
  EXPECT_EQ(form->Get("refresh_token"), "user-refresh");
  EXPECT_EQ(form->Get("client_id"), "user-client");
  EXPECT_EQ(form->Get("client_secret"), "user-secret");
}

// The security token service fake (testing/cloud/sts_server.py) working through `script`;
// `args` are further options, `tls` serves with the test CA's server certificate.
std::unique_ptr<cloud::testing::PythonServer> StartSTS(const nlohmann::json& script, std::vector<std::string> args = {},
                                                       bool tls = false) {
  // The script goes in front of the caller's further options, as a single JSON argument.
  args.insert(args.begin(), {"--script", script.dump()});
  auto server = cloud::testing::PythonServer::Start("sts_server.py", std::move(args), tls);
  EXPECT_TRUE(server.has_value()) << server.error().message();
  // On failure this returns null after recording a non-fatal failure, so callers must assert on
  // the pointer before they use it.
  return server ? std::move(*server) : nullptr;
}

TEST(ExternalAccountAuthorizedUser, RefreshesAtTheDocumentsEndpoint) {
  ::cloud::testing::ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", std::nullopt);
  // json::array is spelled out because a bare brace list around a single element may be read by
  // nlohmann as that element instead of an array holding it. The step carries both what the
  // request must contain and the reply to give.
  auto sts = StartSTS(nlohmann::json::array(
      {{{"expect", {{"form", {{"grant_type", "refresh_token"}, {"refresh_token", "eau-refresh"}}},
                    {"basic", {"eau-client", "eau-secret"}}}},
        {"body", R"({"access_token": "eau-token", "token_type": "N_A", "expires_in": 3600})"}}}));
  ASSERT_NE(sts, nullptr);
  // The caller's universe is set to differ from the document's on purpose: the check further down
  // expects "eau-universe.example", so the option must not take effect for this kind.
  DetectOptions opts{.Scopes = {"s"}, .Client = PlainClient(), .UniverseDomain = "caller-universe.example"};
  const std::string doc = Document("external_account_authorized_user.json", {{"token_url", Q(sts->URL("/v1/oauthtoken"))}});
  auto creds = fileCredentials(doc, opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "eau-token");
  // The service answered with the type "N_A", but the token is still handed out as "Bearer".
  EXPECT_EQ(tok->Type, "Bearer");
  EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), "");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "eau-universe.example");
  EXPECT_EQ((*creds)->QuotaProjectID(base::Background()).value(), "eau-quota");
}

TEST(WVNTServiceAccount, ExchangesAtTheDocumentsEndpointWithTheCallersAudience) {
  const std::string key_path = std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/ec_pkcs8.pem";
  const char* const audience = "//sts.example/pools/wvnt";
  // Two audiences are in play: the caller's STSAudience goes into the exchange request, while the
  // signed subject token is addressed to the token endpoint itself. The endpoint's port is not
  // known when the script is written, so "{port}" stands in its place. The key file is passed to
  // the fake as well, the same one whose text goes into the document.
  auto fake = StartSTS(
      nlohmann::json::array(
          {{{"expect",
             {{"json",
               {{"audience", audience},
                {"grant_type", "urn:ietf:params:oauth:token-type:token-exchange"},
                {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                {"subject_token",
                 {{"jwt",
                   {{"aud", "https://127.0.0.1:{port}/token"},
                    {"iss", "system:serviceaccount:wvnt-project:robot"},
                    {"sub", "system:serviceaccount:wvnt-project:robot"},
                    {"kid", "wvnt-key"}}}}},
                {"subject_token_type", "urn:k8s:params:oauth:token-type:serviceaccount"}}}}},
            {"body", R"({"access_token": "wvnt-token", "token_type": "Bearer", "expires_in": 3600})"}}}),
      {"--jwt-key", key_path}, /*tls=*/true);
  ASSERT_NE(fake, nullptr);
  // The document names the test CA's certificate because the fake serves TLS with a certificate
  // from that CA. The format version is passed through Q since it must be the string "1", not a
  // number.
  const std::string doc = Document("wvnt_service_account.json", {{"format_version", Q("1")},
                                                                 {"ca_cert_path", Q(cloud::testing::TestCA().ca_cert)},
                                                                 {"private_key", Q(ReadFile("src/cloud/auth/internal/testdata/ec_pkcs8.pem"))},
                                                                 {"token_uri", Q(fake->URL("/token"))}});
  // A missing STSAudience is reported when the credentials are built, so the fake's one scripted
  // reply is still there for the exchange below.
  DetectOptions no_audience{.Client = PlainClient()};
  auto refused = fileCredentials(doc, no_audience);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "credentials: STSAudience must be set for the WVNT auth flows");

  DetectOptions opts{.STSAudience = audience, .Client = PlainClient()};
  auto creds = fileCredentials(doc, opts);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  auto tok = (*creds)->Token(base::Background());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "wvnt-token");
  EXPECT_EQ((*creds)->ProjectID(base::Background()).value(), "wvnt-project");
  EXPECT_EQ((*creds)->UniverseDomain(base::Background()).value(), "wvnt-universe.example");
}


// The regional access boundary switch on for one test.
class BoundarySwitchOn : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so `on_` has already set the variable when the
  // switch is reset. The destructor body in turn runs before `on_` is destroyed; that order works
  // because the switch reads the variable again at its next use, by which time the old value is
  // back.
  BoundarySwitchOn() { internal::regionalaccessboundary::testing::ResetSwitch(); }
  ~BoundarySwitchOn() override { internal::regionalaccessboundary::testing::ResetSwitch(); }
  // Looks for the presence of the key alone, so a boundary that is still empty counts too.
  // Metadata may be unset and is tested first.
  static bool CarriesBoundary(const auth::Token& t) {
    return t.Metadata && t.Metadata->contains(internal::headers::kRegionalAccessBoundaryProviderKey);
  }
  // The token of the credentials `doc` makes, or a failure naming why there is none.
  static base::Result<auth::Token> TokenOf(const std::string& doc) {
    DetectOptions opts{.Client = PlainClient()};
    auto creds = fileCredentials(doc, opts);
    if (!creds) return base::Fail(creds.error());
    return (*creds)->Token(base::Background());
  }
  ::cloud::testing::ScopedEnv on_{"HALVANE_AUTH_TRUST_BOUNDARY_ENABLED", "TRUE"};
};

TEST_F(BoundarySwitchOn, ServiceAccountsAndImpersonationCarryTheBoundary) {
  TokenFake endpoint;
  IAMFake iam;
  const std::string sa = ServiceAccount("null", Q(endpoint.server.URL("/token")));
  const std::string imp = Document("impersonated.json", {{"url", Q(iam.URL("target@p.example"))},
                                                         {"source", sa},
                                                         {"universe_domain", "null"}});
  for (const std::string& doc : {sa, imp}) {
    auto tok = TokenOf(doc);
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_TRUE(CarriesBoundary(*tok)) << doc;
  }

  // The URL is valid https but has no "serviceAccounts/<email>:" part, so there is no account
  // whose boundary could be looked up. With the switch on this is an error instead of a token
  // without a boundary.
  const std::string no_account = Document("impersonated.json", {{"url", Q("https://iam.example/v1/somewhere")},
                                                                {"source", sa},
                                                                {"universe_domain", "null"}});
  EXPECT_EQ(TokenOf(no_account).error().message(),
            "credentials: could not extract target service account email for Regional Access Boundary: "
            "credentials: invalid impersonation URL format: https://iam.example/v1/somewhere");

  // The switch remembers its setting, so changing the variable is not enough; the reset makes the
  // next use read "yes", which does not turn it on.
  internal::regionalaccessboundary::testing::ResetSwitch();
  ::cloud::testing::ScopedEnv off("HALVANE_AUTH_TRUST_BOUNDARY_ENABLED", "yes");
  auto plain = TokenOf(sa);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_FALSE(CarriesBoundary(*plain));
  DetectOptions opts;
  // The same document that failed above now builds. No token is requested, since its URL does not
  // lead to a fake.
  EXPECT_TRUE(fileCredentials(no_account, opts).has_value()) << "without the boundary the URL's form does not matter";
}

TEST_F(BoundarySwitchOn, ExternalAccountsNeedAnAudienceOfAPool) {
  // The script holds one reply, meant for the accepted document; the first one is refused over its
  // audience.
  auto sts = StartSTS(nlohmann::json::array({{{"body", R"({"access_token": "eau-token", "token_type": "Bearer", "expires_in": 3600})"}}}));
  ASSERT_NE(sts, nullptr);
  nlohmann::json eau = nlohmann::json::parse(
      Document("external_account_authorized_user.json", {{"token_url", Q(sts->URL("/v1/oauthtoken"))}}));
  EXPECT_EQ(TokenOf(eau.dump()).error().message(),
            R"x(regionalaccessboundary: provided universe domain ("eau-universe.example") does not match domain in audience ("example"))x");
  // The domain in the audience now equals the document's universe domain, "eau-universe.example",
  // and the path names a workforce pool, so a boundary can be derived.
  eau["audience"] = "//iam.eau-universe.example/locations/global/workforcePools/pool/providers/idp";
  auto tok = TokenOf(eau.dump());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_TRUE(CarriesBoundary(*tok));

  // These external-account documents are built but never asked for a token, so neither the
  // subject-token file nor the token endpoint has to exist.
  const nlohmann::json ea = {
      {"type", "external_account"},
      {"audience", "//iam.apis.halvane.invalid/projects/1/locations/global/workloadIdentityPools/p/providers/x"},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
      {"token_url", "https://sts.example/v1/token"},
      {"credential_source", {{"file", "/nonexistent/subject-token"}}},
  };
  DetectOptions opts;
  EXPECT_TRUE(fileCredentials(ea.dump(), opts).has_value());
  nlohmann::json other = ea;
  other["audience"] = "//iam.apis.halvane.invalid/somewhere-else";
  EXPECT_EQ(fileCredentials(other.dump(), opts).error().message(),
            R"(regionalaccessboundary: unknown audience format: "//iam.apis.halvane.invalid/somewhere-else")");
  // The audience is still the one that was just refused. Once an impersonation URL names an
  // account, the boundary is that account's and the audience's form no longer matters.
  other["service_account_impersonation_url"] = "https://iam.example/v1/projects/-/serviceAccounts/t@p.example:generateAccessToken";
  EXPECT_TRUE(fileCredentials(other.dump(), opts).has_value()) << "the impersonated account's boundary instead";
  // Without an account in the URL there is nothing to fall back on: the error is about the URL,
  // not about the audience.
  other["service_account_impersonation_url"] = "https://iam.example/v1/token";
  EXPECT_TRUE(fileCredentials(other.dump(), opts)
                  .error()
                  .message()
                  .starts_with("credentials: could not extract target service account email for Regional Access Boundary: "));
}

}  // namespace
}  // namespace cloud::auth::credentials
