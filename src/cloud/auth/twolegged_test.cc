/*
 * Runs the two-legged flow over real loopback HTTP, first against a Python endpoint that verifies
 * the signed assertion and sends its claims back, then against an in-process server that plays
 * scripted replies. The fixture puts its own clock and log capture into the options, so expiries
 * are exact numbers and log lines can be read back. Fetch makes a provider, asks it for one token
 * and drops it. A test may therefore change its options between two fetches, although a live
 * provider needs them fixed.
 */
#include "cloud/auth/twolegged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/base64/base64.h"
#include "base/context.h"
#include "cloud/auth/error.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/testing/capture.h"

namespace cloud::auth {
namespace {

namespace internallog = transport::hurm::internallog;
namespace walltime = platform::walltime;

// The fake clock starts at this second and StartEndpoint passes the same one to the server, so
// both sides agree on the time unless a test moves clock_.
constexpr std::int64_t kNow = 1700000000;

// Keys made by internal/testdata/make_keys.sh with the openssl tool.
std::string Fixture(const std::string& name) {
  // Binary mode keeps the key's bytes exactly as stored. A file that cannot be opened is reported
  // by name, and the function then returns an empty string.
  std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/src/cloud/auth/internal/testdata/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A JWT whose payload is `claims`, with a signature nobody checks.
std::string UnsignedJWT(std::string_view claims) {
  // JWT segments use the URL-safe base64 alphabet without padding.
  auto part = [](std::string_view s) {
    return base::base64::Encode(base::AsBytes(s), base::base64::Alphabet::kURL, false);
  };
  // The last segment is the same for every token, so such a token is accepted only where the
  // claims are read without verifying the signature.
  return part(R"({"alg":"HS256","typ":"JWT"})") + "." + part(claims) + ".c2ln";
}


// Each test gets its own clock and log capture, so moving the time or writing records in one test
// cannot affect another.
class TwoLeggedTest : public ::testing::Test {
 protected:
  // The result passes validation as it stands and has no scopes, subject, key ID or private
  // claims; tests add what they need before calling Fetch.
  std::shared_ptr<Options2LO> Options(std::string token_url) {
    auto opts = std::make_shared<Options2LO>();
    opts->Email = "sa@project.example";
    opts->PrivateKey = base::ToBytes(Fixture("rsa_pkcs8.pem"));
    opts->TokenURL = std::move(token_url);
    opts->Clock = clock_;
    opts->Logger = log_.logger;
    return opts;
  }
  base::Result<Token> Fetch(std::shared_ptr<const Options2LO> opts) {
    auto provider = New2LOTokenProvider(std::move(opts));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one. A validation error thus fails the test here, while an error from Token is only
    // returned, for the test to judge.
    EXPECT_TRUE(provider) << provider.error().message();
    if (!provider) return base::Fail(provider.error());
    return (*provider)->Token(base::Background());
  }
  // The Python token endpoint, checking assertions with the fixture key's public half at the
  // fake clock's time.
  std::unique_ptr<testing::PythonServer> StartEndpoint(std::vector<std::string> args = {}) {
    auto key = internal::ParseKey(base::AsBytes(Fixture("rsa_pkcs8.pem")));
    EXPECT_TRUE(key);
    // The public key is derived from the private key that Options signs with, so the two always
    // match. The time given is kNow itself, so the endpoint does not follow when a test sets
    // clock_.
    args.insert(args.end(), {"--public-key=" + (*key)->Public().MarshalPkixPem(), "--now=" + std::to_string(kNow)});
    auto server = testing::PythonServer::Start("jwt_bearer_endpoint.py", std::move(args));
    EXPECT_TRUE(server) << server.error().message();
    // Null after a failed start, so each caller asserts on the pointer before asking it for a URL.
    return server ? std::move(*server) : nullptr;
  }

  // Options built earlier share this object, so setting it also changes the time they see.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(kNow)));
  internallog::testing::CapturedLog log_;
};

// A missing key gives an empty std::any; the any_cast in the callers then throws and fails the
// test instead of comparing a default value.
std::any Meta(const Token& token, const std::string& key) {
  if (!token.Metadata || !token.Metadata->contains(key)) return {};
  return token.Metadata->at(key);
}

// One field is filled in per step, so each message shows which check comes next. Validation looks
// only for presence: "not even a key" passes, and the last step succeeds without contacting the
// URL.
TEST_F(TwoLeggedTest, ValidationMessagesInOrder) {
  EXPECT_EQ(New2LOTokenProvider(nullptr).error().message(), "auth: options must be provided");
  auto opts = std::make_shared<Options2LO>();
  EXPECT_EQ(New2LOTokenProvider(opts).error().message(), "auth: email must be provided");
  opts->Email = "sa@project.example";
  EXPECT_EQ(New2LOTokenProvider(opts).error().message(), "auth: private key must be provided");
  opts->PrivateKey = base::ToBytes("not even a key");
  EXPECT_EQ(New2LOTokenProvider(opts).error().message(), "auth: token URL must be provided");
  opts->TokenURL = "http://127.0.0.1:1/token";
  EXPECT_TRUE(New2LOTokenProvider(opts));
}

// The Python endpoint verifies the assertion's signature, audience and times and answers with
// the claims it verified.
TEST_F(TwoLeggedTest, PythonEndpointAcceptsTheAssertion) {
  auto server = StartEndpoint();
  ASSERT_TRUE(server);
  auto opts = Options(server->URL("/token"));
  opts->PrivateKeyID = "key-1";
  opts->Subject = "user@project.example";
  opts->Scopes = {"scope-a", "scope-b"};
  opts->PrivateClaims = {{"target_audience", "https://service.example"}};

  auto token = Fetch(opts);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->Value, "at-sa@project.example");
  EXPECT_EQ(token->Type, "Bearer");
  // Counted from the clock with the answer's expires_in of 3599, giving 1700003599; the
  // assertion's own "exp", 1700003590, plays no part.
  EXPECT_EQ(token->Expiry, walltime::Time::Unix(kNow + 3599));
  auto claims = std::any_cast<nlohmann::json>(Meta(*token, "claims"));
  // Expires is unset, so the default lifetime applies: "iat" is 1700000000 - 10 = 1699999990 and
  // "exp" is 3600 later, 1700003590. The private claim stands beside the standard ones at the top
  // level.
  EXPECT_EQ(claims, nlohmann::json::parse(R"({"iss":"sa@project.example","scope":"scope-a scope-b","exp":1700003590,
      "iat":1699999990,"aud":")" + server->URL("/token") + R"(","sub":"user@project.example",
      "target_audience":"https://service.example"})"));
  EXPECT_EQ(std::any_cast<nlohmann::json>(Meta(*token, "header")),
            nlohmann::json::parse(R"({"alg":"RS256","typ":"JWT","kid":"key-1"})"));
  EXPECT_EQ(std::any_cast<nlohmann::json>(Meta(*token, "expires_in")), 3599);
  EXPECT_EQ(token->MetadataString("token_type"), "Bearer");

  auto log = server->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/token");
  // A result of 0 from rfind with position 0 means "starts with". The assertion precedes
  // grant_type in the form, and the colons of the grant type must arrive escaped as %3A.
  EXPECT_EQ(log[0].body.rfind("assertion=", 0), 0u) << log[0].body;
  EXPECT_NE(log[0].body.find("&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"), std::string::npos)
      << log[0].body;
  bool content_type = false;
  for (const auto& [name, value] : log[0].headers) {
    content_type |= name == "Content-Type" && value == "application/x-www-form-urlencoded";
  }
  EXPECT_TRUE(content_type);
}

TEST_F(TwoLeggedTest, LifetimeAndAudienceOptions) {
  auto server = StartEndpoint({"--audience=https://audience.example"});
  ASSERT_TRUE(server);
  auto opts = Options(server->URL("/token"));
  // Only "exp" follows this option: it becomes 1700000600, while "iat" stays 10 seconds before
  // now.
  opts->Expires = std::chrono::minutes(10);
  opts->Audience = "https://audience.example";
  auto token = Fetch(opts);
  ASSERT_TRUE(token) << token.error().message();
  auto claims = std::any_cast<nlohmann::json>(Meta(*token, "claims"));
  EXPECT_EQ(claims["aud"], "https://audience.example");
  EXPECT_EQ(claims["exp"], kNow + 600);
  EXPECT_EQ(claims["iat"], kNow - 10);
  // Options left empty produce no claim at all, not an empty one.
  EXPECT_FALSE(claims.contains("scope"));
  EXPECT_FALSE(claims.contains("sub"));

  // An expiry the endpoint finds past at its time is refused there: a 400 with an OAuth body.
  opts->Expires = std::chrono::seconds(1);
  // The provider now believes it is 1699999970, so with a lifetime of one second "exp" is
  // 1699999971, 29 seconds before the endpoint's time. Moving the clock alone would not do, since
  // ten minutes from there is still in the future.
  clock_->Set(base::TimePoint(std::chrono::seconds(kNow - 30)));
  auto refused = Fetch(opts);
  ASSERT_FALSE(refused);
  const Error* detail = base::As<Error>(refused.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->response->status_code, 400);
  EXPECT_NE(detail->body.find("invalid_grant"), std::string::npos);
}

TEST_F(TwoLeggedTest, IDTokenGivesTheExpiryAndCanBeTheValue) {
  // Differs from the 3599 seconds of expires_in, so the expiry shows which of the two it was taken
  // from.
  const std::int64_t id_exp = kNow + 1234;
  auto server = StartEndpoint({"--id-token-exp=" + std::to_string(id_exp)});
  ASSERT_TRUE(server);
  auto opts = Options(server->URL("/token"));
  opts->PrivateClaims = {{"target_audience", "https://service.example"}};
  auto access = Fetch(opts);
  ASSERT_TRUE(access) << access.error().message();
  EXPECT_EQ(access->Value, "at-sa@project.example");
  EXPECT_EQ(access->Expiry, walltime::Time::Unix(id_exp));  // not now + expires_in

  opts->UseIDToken = true;
  auto id = Fetch(opts);
  ASSERT_TRUE(id) << id.error().message();
  // The values come from two separate fetches, so this also relies on the endpoint issuing the
  // same ID token for the same claims. The "at-" looked for next is how its access tokens begin.
  EXPECT_EQ(id->Value, access->MetadataString("id_token"));
  EXPECT_EQ(id->Value.find("at-"), std::string::npos);
  EXPECT_EQ(id->Expiry, walltime::Time::Unix(id_exp));
}

// Answers that a real endpoint rarely gives, scripted with the in-process server.
TEST_F(TwoLeggedTest, OddAnswers) {
  struct Case {
    const char* name;
    testing::Reply reply;
    bool use_id_token;
    const char* error;  // empty: success
    std::int64_t expiry = 0;  // seconds since the epoch; 0: none
  };
  const std::string oauth_error = R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})";
  // Error texts are prefixes, so cases may stop where the JSON parser's wording starts. The huge
  // expires_in is capped at 9223372036 seconds, the most whole seconds a signed 64-bit nanosecond
  // count can hold. In the last case the ID token's "exp" gives kNow + 100 and wins over
  // expires_in, which would give kNow + 60.
  const Case cases[] = {
      {"oauth error", {.status = 400, .body = oauth_error}, false,
       "auth: cannot fetch token: 400\nResponse: {\"error\":\"invalid_grant\",\"error_description\":\"Invalid JWT Signature.\"}"},
      {"server error", {.status = 503, .body = "busy"}, false, "auth: cannot fetch token: 503\nResponse: busy"},
      {"not json", {.body = "access_token=a"}, false, "auth: cannot fetch token: "},
      {"expires_in as text", {.body = R"({"access_token":"a","expires_in":"3600"})"}, false,
       "auth: cannot fetch token: json: cannot unmarshal string"},
      {"no id token", {.body = R"({"access_token":"a","expires_in":60})"}, true, "auth: response doesn't have JWT token"},
      {"id token without a dot", {.body = R"({"access_token":"a","id_token":"garbage"})"}, false,
       "auth: error decoding JWT token: invalid token received"},
      {"zero expires_in", {.body = R"({"access_token":"a","expires_in":0})"}, false, ""},
      {"negative expires_in", {.body = R"({"access_token":"a","expires_in":-5})"}, false,
       R"(auth: invalid "expires_in" -5 in the token response)"},
      {"expires_in", {.body = R"({"access_token":"a","expires_in":60})"}, false, "", kNow + 60},
      {"expires_in past the longest duration",
       {.body = R"({"access_token":"a","expires_in":9223372036854775807})"}, false, "", kNow + 9223372036},
      {"unchecked id token",
       {.body = R"({"access_token":"a","expires_in":60,"id_token":")" + UnsignedJWT(R"({"exp":1700000100})") + "\"}"},
       true, "", kNow + 100},
  };
  for (const Case& c : cases) {
    // A new server per case, so a reply left unread by one case cannot answer the next.
    testing::LoopbackServer server;
    server.Script({c.reply});
    auto opts = Options(server.URL("/token"));
    opts->UseIDToken = c.use_id_token;
    auto token = Fetch(opts);
    if (*c.error == '\0') {
      ASSERT_TRUE(token) << c.name << ": " << token.error().message();
      // A default-constructed Time stands for "no expiry", which is what an expires_in of 0 must
      // give.
      EXPECT_EQ(token->Expiry, c.expiry ? walltime::Time::Unix(c.expiry) : walltime::Time()) << c.name;
      continue;
    }
    ASSERT_FALSE(token) << c.name;
    EXPECT_EQ(token.error().message().rfind(c.error, 0), 0u) << c.name << ": " << token.error().message();
  }

  testing::LoopbackServer server;
  server.Script({{.status = 400, .body = oauth_error}});
  auto token = Fetch(Options(server.URL("/token")));
  ASSERT_FALSE(token);
  const Error* detail = base::As<Error>(token.error());
  ASSERT_NE(detail, nullptr);
  // The body names invalid_grant, yet code stays empty: the OAuth error is available only as raw
  // text in body.
  EXPECT_EQ(detail->code, "");
  EXPECT_EQ(detail->body, oauth_error);
  EXPECT_EQ(detail->response->status_code, 400);
  EXPECT_FALSE(detail->Temporary());
}

TEST_F(TwoLeggedTest, FailuresBeforeAnAnswer) {
  // Nothing listens on this port, so there is no HTTP status to report; the transport failure
  // carries the same prefix as a refused request.
  auto closed = Fetch(Options("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/token"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message().rfind("auth: cannot fetch token: ", 0), 0u) << closed.error().message();

  testing::LoopbackServer server;
  auto opts = Options(server.URL("/token"));
  // The provider is still made, because the key is parsed only when a token is asked for. The
  // empty request list below shows that parsing fails before anything is sent.
  opts->PrivateKey = base::ToBytes("not a key");
  auto bad_key = Fetch(opts);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message().rfind("failed to parse private key", 0), 0u) << bad_key.error().message();
  EXPECT_TRUE(server.Requests().empty());
}

// With debug logging on, both records are written and hold neither the assertion nor any token.
TEST_F(TwoLeggedTest, DebugLogHoldsNoCredential) {
  testing::LoopbackServer server;
  const std::string id_token = UnsignedJWT(R"({"exp":1700000100})");
  server.Script({{.headers = {{"Content-Type", "application/json"}},
                  .body = R"({"access_token":"at-SECRET","token_type":"Bearer","expires_in":60,"id_token":")" +
                          id_token + "\"}"}});
  auto token = Fetch(Options(server.URL("/token")));
  ASSERT_TRUE(token) << token.error().message();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Each call signs a new assertion, so the text to search for has to come from the request the
  // server received.
  const std::string assertion = platform::url::ParseQuery(requests[0].body).value().Get("assertion");
  ASSERT_FALSE(assertion.empty());

  const std::vector<std::string> lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto request = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(request["severity"], "DEBUG");
  EXPECT_EQ(request["message"], "2LO token request");
  EXPECT_EQ(request["request"]["method"], "POST");
  EXPECT_EQ(request["request"]["url"], server.URL("/token"));
  const auto response = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(response["message"], "2LO token response");
  EXPECT_EQ(response["response"]["status"], "200");
  for (const std::string& line : lines) {
    // The signature is also searched for by itself, to catch a record that drops the header and
    // claims but keeps the last segment.
    for (const std::string& secret :
         {assertion, assertion.substr(assertion.rfind('.') + 1), std::string("at-SECRET"), id_token}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    }
  }
}

}  // namespace
}  // namespace cloud::auth
