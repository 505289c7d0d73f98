/*
 * Checks option validation, then drives the provider over HTTP in two settings. OAuthServerTest
 * talks to a running authorization server that judges rotation, client credentials and PKCE for
 * itself, while the tests on ScriptedEndpoint play back canned answers to reach particular bodies
 * and failures in a chosen order. A typical test builds Options3LO, asks the provider for tokens
 * and then reads back the requests the server recorded. Time comes from a FakeClock shared by the
 * options and the test, so a test that wants another fetch from the same provider must first
 * advance the clock past the cached token's expiry.
 */
#include "cloud/auth/oauth3lo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/base64/base64.h"
#include "cloud/auth/error.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/platform/http/request.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/testing/capture.h"
#include "crypto/digest.h"

namespace cloud::auth {
namespace {

namespace http = platform::http;
namespace url = platform::url;
namespace internallog = transport::hurm::internallog;
using internallog::testing::CapturedLog;
using cloud::testing::LoopbackServer;
using cloud::testing::PythonServer;
using cloud::testing::Reply;
using std::chrono::seconds;

// The clients that oauth_server.py knows.
constexpr char kBasicID[] = "basic:cli%ent";
// The "+" matters: a form decoder reads a bare one as a space, so this secret only arrives intact
// when it is escaped to %2B.
constexpr char kBasicSecret[] = "se:cr%et+";
// Good for one grant only, since the server replaces the refresh token each time.
constexpr char kBasicSeed[] = "seed-refresh-basic";
constexpr char kFormID[] = "form-client";
constexpr char kFormSecret[] = "form-secret";
constexpr char kFormSeed[] = "seed-refresh-form";

// The view borrows the characters of `s` and owns nothing, so use it within the expression that
// makes it, as the calls here do.
base::ByteView Bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The S256 challenge of PKCE: SHA-256 over the verifier's characters, then base64url with padding
// switched off by the last argument. The 32 digest bytes become 43 characters; a trailing "="
// would make it a different challenge.
std::string S256(std::string_view verifier) {
  return base::base64::Encode(crypto::Digest(crypto::Hash::kSha256, Bytes(verifier)), base::base64::Alphabet::kURL,
                              false);
}

// A missing key reads as "", which the tests use to assert absence, so a body that does not parse
// gets a marker of its own and cannot pass for a missing field.
std::string FormValue(std::string_view body, std::string_view key) {
  auto v = url::ParseQuery(body);
  return v ? v->Get(key) : "<bad form>";
}

// A provider over `opts`; fails the test when the options do not validate.
std::shared_ptr<const TokenProvider> MustProvider(const Options3LO& opts) {
  auto tp = New3LOTokenProvider(&opts);
  // ASSERT_TRUE cannot be used here because it returns void from the enclosing function. The
  // failure is recorded and null goes back, so a caller that continues needs its own ASSERT_NE
  // before using the provider.
  EXPECT_TRUE(tp.has_value()) << tp.error().message();
  return tp ? *tp : nullptr;
}

TEST(Options3LOTest, ValidationReportsTheFirstMissingSettingInOrder) {
  EXPECT_EQ(Validate(nullptr).message(), "auth: options must be provided");
  EXPECT_EQ(New3LOTokenProvider(nullptr).error().message(), "auth: options must be provided");

  // Each step supplies the setting the previous message asked for.
  Options3LO o;
  // The lambdas all change the one `o` and nothing resets it, so the order of the entries is the
  // order of the checks under test. The first entry changes nothing, to cover empty options; the
  // last expects "" because the options are then complete.
  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[] {}, "auth: client ID must be provided"},
      {[&] { o.ClientID = "id"; }, "auth: client secret must be provided"},
      {[&] { o.ClientSecret = "secret"; }, "auth: auth URL must be provided"},
      {[&] { o.AuthURL = "https://auth.invalid/o"; }, "auth: token URL must be provided"},
      {[&] { o.TokenURL = "https://auth.invalid/t"; }, "auth: auth style must be provided"},
      {[&] { o.AuthStyle = StyleInForm; }, "auth: refresh token must be provided"},
      {[&] { o.RefreshToken = "r"; }, ""},
  };
  for (const auto& [apply, want] : steps) {
    apply();
    EXPECT_EQ(Validate(&o).message(), want);
    // Construction has to report the same first error as Validate, and has to succeed exactly when
    // Validate returns the empty error.
    auto tp = New3LOTokenProvider(&o);
    EXPECT_EQ(tp ? "" : tp.error().message(), want);
  }

  // A handler stands in for the secret and the refresh token; one without a function does not.
  Options3LO h{.ClientID = "id", .AuthURL = "a", .TokenURL = "t", .AuthStyle = StyleBasicAuth};
  // The handler options are present but hold an empty function, so the missing secret is still
  // reported.
  h.AuthHandlerOpts = AuthorizationHandlerOptions{};
  EXPECT_EQ(Validate(&h).message(), "auth: client secret must be provided");
  // Only the presence of the function counts here: no token is requested, so its empty result is
  // not used.
  h.AuthHandlerOpts->Handler = [](const std::string&) { return base::Result<AuthorizationResponse>(); };
  EXPECT_EQ(Validate(&h).message(), "");
}

// --- Against oauthlib's authorization server (testing/cloud/oauth_server.py). ---

class OAuthServerTest : public ::testing::Test {
 protected:
  // Each test starts its own server, so rotation and the request log begin afresh. Two tests start
  // from kBasicSeed, which a shared server would already have forgotten after the first grant. A
  // failed ASSERT here makes gtest skip the test body, so server_ is not dereferenced while null.
  void SetUp() override {
    auto started = PythonServer::Start("oauth_server.py");
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = *std::move(started);
  }

  // The result does not validate yet: the caller still has to add a refresh token or an
  // authorization handler.
  Options3LO Base(std::string id, std::string secret, Style style) {
    return Options3LO{.ClientID = std::move(id),
                      .ClientSecret = std::move(secret),
                      .AuthURL = server_->URL("/authorize"),
                      .TokenURL = server_->URL("/token"),
                      .AuthStyle = style,
                      .Logger = log_.logger,
                      .Clock = clock_};
  }

  // The sign-in options of the PKCE client, with a handler that visits the authorization URL
  // on the server (which consents at once) and reads code and state off its redirect.
  Options3LO SignIn(std::string verifier, std::string challenge) {
    Options3LO o = Base(kFormID, kFormSecret, StyleInForm);
    o.RedirectURL = server_->URL("/callback");
    o.Scopes = {"read", "write"};
    o.AuthHandlerOpts = AuthorizationHandlerOptions{
        .Handler = [this](const std::string& auth_url) -> base::Result<AuthorizationResponse> {
          // Counted before anything can fail, so the number is that of consent attempts, not of
          // successes. The lambda captures `this`, so a provider made from these options must not
          // outlive the fixture.
          ++handler_calls_;
          auto req = http::NewRequest(base::Background(), "GET", auth_url);
          if (!req) return base::Fail(req.error());
          auto got = internal::DoRequest(*internal::DefaultClient(), *req);
          if (!got) return base::Fail(got.error());
          // The code exists only in the Location header of the redirect, so the 302 must arrive
          // here unfollowed. Any other status becomes the handler's error, with the page's body as
          // the explanation.
          if (got->response.status_code != 302) return base::Fail(base::Error("consent refused: " + got->body));
          auto location = url::Parse(got->response.header.Get("Location"));
          if (!location) return base::Fail(location.error());
          url::Values q = location->Query();
          // The state is taken from the redirect rather than from the options, so "state-1" has to
          // survive the trip through the authorization URL and back for the sign-in to succeed.
          return AuthorizationResponse{q.Get("code"), q.Get("state")};
        },
        .State = "state-1",
        .PKCEOpts = PKCEOptions{std::move(challenge), "S256", std::move(verifier)}};
    return o;
  }

  // The handler's visits to /authorize reach the same server, so they are filtered out here. The
  // order of the log is kept, which lets tests index requests by grant.
  std::vector<cloud::testing::LoggedRequest> TokenRequests() const {
    std::vector<cloud::testing::LoggedRequest> out;
    for (auto& r : server_->Log()) {
      if (r.target == "/token") out.push_back(r);
    }
    return out;
  }

  // Names are compared exactly, including case, and the first match wins. An absent header gives
  // "", the same as an empty one.
  static std::string Header(const cloud::testing::LoggedRequest& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }

  std::unique_ptr<PythonServer> server_;
  // Base hands this same object to the options, so advancing it ages the tokens that a provider
  // has cached.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  CapturedLog log_;
  // Atomic because the token cache can refresh in the background, which may run the handler off
  // the test's thread.
  std::atomic<int> handler_calls_{0};
  base::ContextPtr ctx_ = base::Background();
};

TEST_F(OAuthServerTest, RefreshGrantWithBasicCredentialsFollowsRotatedRefreshTokens) {
  Options3LO o = Base(kBasicID, kBasicSecret, StyleBasicAuth);
  o.RefreshToken = kBasicSeed;
  auto tp = MustProvider(o);
  ASSERT_NE(tp, nullptr);

  // The server rotates the refresh token at every grant and forgets the old one, so each of
  // these succeeds only when the provider sends the newest.
  std::vector<std::string> values;
  for (int i = 0; i < 3; ++i) {
    auto t = tp->Token(ctx_);
    ASSERT_TRUE(t.has_value()) << i << ": " << t.error().message();
    EXPECT_EQ(t->Type, "Bearer");
    // Exact equality works because the fake clock stands still between the answer and this check.
    EXPECT_EQ(t->Expiry, platform::walltime::Now(*clock_).Add(seconds(3600)));
    EXPECT_EQ(t->MetadataString("scope"), "read");
    values.push_back(t->Value);
    // One second past the 3600-second lifetime: the cached token has expired outright, so the next
    // round must fetch and three rounds give three requests.
    clock_->Advance(seconds(3601));
  }
  EXPECT_NE(values[0], values[1]);

  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(FormValue(requests[0].body, "refresh_token"), kBasicSeed);
  // The seed belongs to the first request only; the second must already carry the token handed out
  // by the first answer.
  EXPECT_NE(FormValue(requests[1].body, "refresh_token"), kBasicSeed);
  for (const auto& r : requests) {
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(FormValue(r.body, "grant_type"), "refresh_token");
    EXPECT_EQ(FormValue(r.body, "client_id"), "") << "Basic credentials stay out of the form";
    // ":" and "%" are escaped before Base64, so the ":" that splits user and password is the
    // only one.
    EXPECT_EQ(Header(r, "Authorization"),
              "Basic " + base::base64::Encode(Bytes("basic%3Acli%25ent:se%3Acr%25et%2B")));
  }
}

TEST_F(OAuthServerTest, InFormCredentialsAndTheEndpointsRefusals) {
  Options3LO o = Base(kFormID, kFormSecret, StyleInForm);
  o.RefreshToken = kFormSeed;
  o.URLParams.Add("audience", "first");
  o.URLParams.Add("audience", "second");
  auto tp = MustProvider(o);
  ASSERT_NE(tp, nullptr);
  auto t = tp->Token(ctx_);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared, which also pins the order of the fields by key and shows that
  // "second", the later value of the repeated key, is not sent.
  EXPECT_EQ(requests[0].body, "audience=first&client_id=form-client&client_secret=form-secret&"
                              "grant_type=refresh_token&refresh_token=seed-refresh-form");
  EXPECT_EQ(Header(requests[0], "Authorization"), "");

  // The seed was rotated away: a second provider that still holds it is refused, and so is a
  // wrong secret; both carry the OAuth error of the answer.
  struct Case {
    std::string secret;
    int status;
    std::string code;
  };
  // The seed is spent in both cases, yet the wrong secret yields invalid_client: the server checks
  // the client before it looks at the grant.
  for (const Case& c : {Case{kFormSecret, 400, "invalid_grant"}, Case{"wrong", 401, "invalid_client"}}) {
    // `o` still holds the seed, because the first provider works on its own copy of the options
    // and rotation does not write back to the caller's.
    Options3LO bad = o;
    bad.ClientSecret = c.secret;
    auto refused = MustProvider(bad)->Token(ctx_);
    ASSERT_FALSE(refused.has_value());
    const Error* e = base::As<Error>(refused.error());
    ASSERT_NE(e, nullptr) << refused.error().message();
    EXPECT_EQ(e->code, c.code);
    ASSERT_TRUE(e->response.has_value());
    EXPECT_EQ(e->response->status_code, c.status);
    // rfind with position 0 is a starts-with test. Only the quoted code is fixed; what follows it
    // is the server's own wording.
    EXPECT_EQ(refused.error().message().rfind("auth: \"" + c.code + "\"", 0), 0u) << refused.error().message();
  }
}

TEST_F(OAuthServerTest, PKCESignInIsAcceptedAndRunsAgainAtEveryRefresh) {
  // 52 characters long. RFC 7636 asks for 43 to 128, and a shorter verifier could be refused for
  // its length instead of being compared with the challenge.
  const std::string verifier = "verifier-0123456789-0123456789-0123456789-0123456789";
  auto tp = MustProvider(SignIn(verifier, S256(verifier)));
  ASSERT_NE(tp, nullptr);

  for (int i = 0; i < 2; ++i) {
    auto t = tp->Token(ctx_);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->MetadataString("scope"), "read write");
    // Expires the token, and as sign-in mode uses no refresh token, the second round has to go
    // through the handler again.
    clock_->Advance(seconds(3601));
  }
  EXPECT_EQ(handler_calls_.load(), 2);
  auto requests = TokenRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(FormValue(r.body, "grant_type"), "authorization_code");
    EXPECT_EQ(FormValue(r.body, "code_verifier"), verifier);
    EXPECT_EQ(FormValue(r.body, "redirect_uri"), server_->URL("/callback"));
  }
  // An authorization code is good for a single exchange, so the second sign-in must bring a fresh
  // one, whereas the verifier stays the same.
  EXPECT_NE(FormValue(requests[0].body, "code"), FormValue(requests[1].body, "code"));
}

TEST_F(OAuthServerTest, AVerifierThatDoesNotMatchTheChallengeIsRefused) {
  // Both halves are well formed: the verifier has 52 characters and the challenge is a real S256
  // hash, only of another string. Consent therefore succeeds and the mismatch surfaces when the
  // code is exchanged.
  auto tp = MustProvider(SignIn("verifier-that-the-server-never-saw-0123456789-abcdef", S256("another-verifier")));
  ASSERT_NE(tp, nullptr);
  auto t = tp->Token(ctx_);
  ASSERT_FALSE(t.has_value());
  const Error* e = base::As<Error>(t.error());
  ASSERT_NE(e, nullptr) << t.error().message();
  EXPECT_EQ(e->code, "invalid_grant");
}

TEST_F(OAuthServerTest, TheDebugLogHoldsNoCredential) {
  const std::string verifier = "verifier-for-the-log-test-0123456789-0123456789-xyz";
  // These are known in advance. Access tokens, codes, rotated refresh tokens and Authorization
  // values exist only after the grants, so they are collected below, before the log is searched.
  std::vector<std::string> secrets = {kBasicSecret, kBasicSeed, kFormSecret, verifier};

  Options3LO refresh = Base(kBasicID, kBasicSecret, StyleBasicAuth);
  refresh.RefreshToken = kBasicSeed;
  auto refresh_tp = MustProvider(refresh);
  auto sign_in_tp = MustProvider(SignIn(verifier, S256(verifier)));
  ASSERT_TRUE(refresh_tp && sign_in_tp);
  for (int i = 0; i < 2; ++i) {
    for (const auto& tp : {refresh_tp, sign_in_tp}) {
      auto t = tp->Token(ctx_);
      ASSERT_TRUE(t.has_value()) << t.error().message();
      secrets.push_back(t->Value);
    }
    clock_->Advance(seconds(3601));
  }
  for (const auto& r : TokenRequests()) {
    for (const char* key : {"code", "refresh_token"}) {
      if (std::string v = FormValue(r.body, key); !v.empty()) secrets.push_back(v);
    }
    // Drops the scheme and its space, leaving the encoded credentials. The word "Basic" is no
    // secret, and keeping it would miss credentials logged without it.
    if (std::string auth = Header(r, "Authorization"); !auth.empty()) secrets.push_back(auth.substr(auth.find(' ') + 1));
  }
  // An empty string is found at position 0 of every line, so a single one left in the list would
  // fail the search below.
  std::erase(secrets, "");

  auto lines = log_.Lines();
  // Two rounds over two providers make four token requests, each logged once as a request and once
  // as a response. The handler's own visits add no lines.
  ASSERT_EQ(lines.size(), 8u);
  int requests = 0, responses = 0;
  for (const std::string& line : lines) {
    // The comparison adds 0 or 1, so this counts lines.
    requests += line.find("\"3LO token request\"") != std::string::npos;
    responses += line.find("\"3LO token response\"") != std::string::npos;
    for (const std::string& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
  }
  EXPECT_EQ(requests, 4);
  EXPECT_EQ(responses, 4);
}

// --- Against a scripted endpoint. ---

struct ScriptedEndpoint {
  LoopbackServer server;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();

  // These options validate as they stand, in refresh-token mode with "r1" as the first token sent.
  // The authorization URL uses the reserved .invalid domain, which does not resolve; nothing in
  // these tests connects to it.
  Options3LO Options() {
    return Options3LO{.ClientID = "cid",
                      .ClientSecret = "csecret",
                      .AuthURL = "https://auth.invalid/o",
                      .TokenURL = server.URL("/token"),
                      .AuthStyle = StyleInForm,
                      .RefreshToken = "r1",
                      .Clock = clock};
  }
};

// The header decides how the body is parsed: without application/json here, a text/plain label
// would have the same body read as a query string.
Reply JSONReply(int status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST(TokenAnswerTest, AnswerFormsAndFailures) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // the whole message, or its start when it ends in "…"
    // An empty string differs from "-": it means an auth::Error is expected but carries no OAuth
    // code, as when a 400 has an HTML body.
    std::string code;   // of the auth::Error; "-" when there must be none
    std::string value;
    std::int64_t expires_in = 0;  // 0: no expiry
  };
  // Some cases depend on small differences. "200 not json" holds a valid form body under a JSON
  // label, so the label wins. In "400 json of the wrong shape" the error is a number, so no code
  // is extracted and the status and raw body make up the message. A lifetime of "soon" is ignored
  // and leaves no expiry, whereas -1 is refused. "%2B30" decodes to "+30" and counts as 30
  // seconds, under a media type that is matched despite its capitals, space and parameter.
  const std::vector<Case> cases = {
      {"json", JSONReply(200, R"({"access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":"r"})"),
       "", "-", "a", 60},
      {"json without expiry", JSONReply(200, R"({"access_token":"a"})"), "", "-", "a", 0},
      {"json with a negative lifetime", JSONReply(200, R"({"access_token":"a","expires_in":-5})"),
       R"(auth: invalid "expires_in" -5 in the token response)", "-", "", 0},
      {"200 with error", JSONReply(200, R"({"access_token":"a","error":"slow_down","error_description":"wait"})"),
       R"(auth: "slow_down" "wait")", "slow_down", "", 0},
      {"400 with error", JSONReply(400, R"({"error":"invalid_grant","error_uri":"https://e.invalid/x"})"),
       R"(auth: "invalid_grant" "https://e.invalid/x")", "invalid_grant", "", 0},
      {"400 not json", Reply{.status = 400, .headers = {{"Content-Type", "text/html"}}, .body = "<h1>no</h1>"},
       "auth: cannot fetch token: 400\nResponse: <h1>no</h1>", "", "", 0},
      {"400 json of the wrong shape", JSONReply(400, R"({"error":7})"), "auth: cannot fetch token: 400\nResponse: {\"error\":7}",
       "", "", 0},
      {"200 not json", JSONReply(200, "access_token=a"), "auth: cannot parse json: …", "-", "", 0},
      {"200 json without token", JSONReply(200, R"({"token_type":"Bearer"})"),
       "auth: server response missing access_token", "-", "", 0},
      {"text/plain", Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=t&expires_in=120"}, "",
       "-", "t", 120},
      {"text/plain with a negative lifetime",
       Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=t&expires_in=-1"},
       R"(auth: invalid "expires_in" -1 in the token response)", "-", "", 0},
      {"text/plain, expires_in not a number",
       Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=t&expires_in=soon"}, "", "-", "t", 0},
      {"form with parameters", Reply{.headers = {{"Content-Type", "Application/X-WWW-Form-URLEncoded ; charset=utf-8"}},
                                     .body = "access_token=f&token_type=bearer&expires_in=%2B30"},
       "", "-", "f", 30},
      {"form error on 200", Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "error=access_denied&access_token=t"},
       R"(auth: "access_denied")", "access_denied", "", 0},
      {"form that does not parse", Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=%zz"},
       "auth: cannot parse response: …", "-", "", 0},
      {"form that does not parse, 503", Reply{.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = "a=%zz"},
       "auth: cannot fetch token: 503\nResponse: a=%zz", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEndpoint ep;
    // A fresh endpoint and provider for each case, so no cached token or rotated refresh token
    // leaks from one to the next.
    ep.server.Script({c.reply});
    auto tp = MustProvider(ep.Options());
    auto t = tp->Token(base::Background());
    if (c.error.empty()) {
      ASSERT_TRUE(t.has_value()) << t.error().message();
      EXPECT_EQ(t->Value, c.value);
      if (c.expires_in == 0) {
        EXPECT_TRUE(t->Expiry.IsZero());
      } else {
        EXPECT_EQ(t->Expiry, platform::walltime::Now(*ep.clock).Add(seconds(c.expires_in)));
      }
      continue;
    }
    ASSERT_FALSE(t.has_value());
    const std::string& msg = t.error().message();
    if (c.error.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured rather than assumed
      // to be 1. The rest of such a message is the parser's wording and is left unchecked.
      EXPECT_EQ(msg.rfind(c.error.substr(0, c.error.size() - std::string_view("…").size()), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
    const Error* e = base::As<Error>(t.error());
    if (c.code == "-") {
      // A 2xx answer that cannot be used, for example one without access_token, is a plain error:
      // auth::Error is kept for refusals by the endpoint.
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, c.code);
      // The raw body is kept even when its fields were parsed into the code.
      EXPECT_EQ(e->body, c.reply.body);
      ASSERT_TRUE(e->response.has_value());
      EXPECT_EQ(e->response->status_code, c.reply.status);
    }
  }
}

TEST(TokenAnswerTest, MetadataKeepsTheAnswersFields) {
  ScriptedEndpoint ep;
  ep.server.Script({JSONReply(200, R"({"access_token":"a","expires_in":5,"scope":"x y"})"),
                    Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=b&scope=x&scope=y"}});
  auto tp = MustProvider(ep.Options());
  auto json = tp->Token(base::Background());
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->MetadataString("scope"), "x y");
  // std::any_cast needs the exact stored type and throws otherwise. Numbers of a JSON answer stay
  // nlohmann::json values, whereas a form answer below stores a list of strings per key, keeping
  // both values of the repeated "scope" in order.
  EXPECT_EQ(std::any_cast<nlohmann::json>(json->Metadata->at("expires_in")), 5);
  // One second past the 5-second lifetime, so the second scripted answer is fetched.
  ep.clock->Advance(seconds(6));
  auto text = tp->Token(base::Background());
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(std::any_cast<std::vector<std::string>>(text->Metadata->at("scope")), (std::vector<std::string>{"x", "y"}));
}

TEST(TokenAnswerTest, AnExpiresInBeyondAnyDurationSaturatesAndTheMostNegativeIsRefused) {
  ScriptedEndpoint ep;
  // The two extremes of a signed 64-bit integer. Converting the largest to a finer unit, or adding
  // it to the current time, would overflow without saturation, and the smallest has no positive
  // counterpart, so negating it would overflow too.
  ep.server.Script({JSONReply(200, R"({"access_token":"a","expires_in":9223372036854775807})"),
                    Reply{.headers = {{"Content-Type", "text/plain"}},
                          .body = "access_token=b&expires_in=-9223372036854775808"}});
  Options3LO o = ep.Options();
  auto json = MustProvider(o)->Token(base::Background());
  ASSERT_TRUE(json.has_value()) << json.error().message();
  // The bound is 1,752,000 hours, about 6.3e18 nanoseconds, which still fits a signed 64-bit count
  // (about 9.2e18), so the comparison value does not overflow itself.
  EXPECT_GT(json->Expiry, platform::walltime::Now(*ep.clock).Add(std::chrono::hours(24 * 365 * 200)));
  // A new provider is needed: the first one would go on serving its cached token, whose expiry is
  // centuries away.
  auto text = MustProvider(o)->Token(base::Background());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), R"(auth: invalid "expires_in" -9223372036854775808 in the token response)");
}

TEST(TokenAnswerTest, FormAnswersAndFailuresStayOutOfTheLog) {
  ScriptedEndpoint ep;
  // Every token in both answers starts with "tok-", so one search covers them all. The first
  // answer also rotates the refresh token to tok-R1, which puts a marked value into the second
  // request as well.
  ep.server.Script({Reply{.headers = {{"Content-Type", "text/plain"}},
                          .body = "access_token=tok-A1&refresh_token=tok-R1&id_token=tok-I1&expires_in=60"},
                    Reply{.status = 400, .headers = {{"Content-Type", "text/plain"}},
                          .body = "error=bad&access_token=tok-A2&refresh_token=tok-R2"}});
  CapturedLog log;
  Options3LO o = ep.Options();
  o.AuthStyle = StyleBasicAuth;
  o.Logger = log.logger;
  auto tp = MustProvider(o);
  ASSERT_TRUE(tp->Token(base::Background()).has_value());
  ep.clock->Advance(seconds(61));
  ASSERT_FALSE(tp->Token(base::Background()).has_value());
  auto lines = log.Lines();
  // Two fetches with two lines each; the refused one logs its response too.
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    // "r1" is the refresh token that the first request sends. The search is case-sensitive, so it
    // is distinct from the "R1" in the markers.
    for (const char* s : {"tok-", "csecret", "r1"}) EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
  }
}

TEST(RefreshTokenTest, RotatesOnlyOnANewNonEmptyValueAndSurvivesAFailure) {
  ScriptedEndpoint ep;
  ep.server.Script({
      JSONReply(200, R"({"access_token":"a1","expires_in":3600})"),                 // no refresh token
      JSONReply(200, R"({"access_token":"a2","refresh_token":"","expires_in":3600})"),  // empty
      JSONReply(200, R"({"access_token":"a3","refresh_token":"r1","expires_in":3600})"),  // the same
      JSONReply(200, R"({"access_token":"a4","refresh_token":"r2","expires_in":3600})"),  // new
      JSONReply(400, R"({"error":"temporarily_unavailable","refresh_token":"r3"})"),      // failure
      JSONReply(200, R"({"access_token":"a6","expires_in":3600})"),
  });
  Options3LO o = ep.Options();
  o.URLParams.Set("extra", "1");
  auto tp = MustProvider(o);
  for (int i = 0; i < 6; ++i) {
    auto t = tp->Token(base::Background());
    // Only the fifth answer, index 4, is a failure; the provider must recover from it on the next
    // call.
    EXPECT_EQ(t.has_value(), i != 4) << i;
    ep.clock->Advance(seconds(3601));
  }
  auto requests = ep.server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  // Entry i was sent before answer i arrived, so a rotation shows one place later: r2 comes with
  // answer 3 and is first sent at 4. The r3 in the failed answer is dropped, so 5 still sends r2.
  const std::vector<std::string> sent = {"r1", "r1", "r1", "r1", "r2", "r2"};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(FormValue(requests[i].body, "refresh_token"), sent[i]) << i;
    EXPECT_EQ(FormValue(requests[i].body, "extra"), "1");
  }
}

TEST(SignInTest, AuthorizationURLAndAStateMismatchThatSendsNothing) {
  ScriptedEndpoint ep;
  Options3LO o = ep.Options();
  // With a query already in the URL, the parameters must be joined with "&" instead of a second
  // "?".
  o.AuthURL = "https://auth.invalid/o?x=1";
  o.ClientSecret.clear();
  o.RefreshToken.clear();
  o.RedirectURL = "https://app.invalid/cb";
  o.Scopes = {"a", "b"};
  std::vector<std::string> urls;
  // The handler captures these locals by reference, so changing them later alters what the
  // existing provider gets, even though it copied the options. They must outlive every provider
  // that holds the handler.
  std::string returned_state = "other";
  const base::Sentinel kNoConsent{"the user said no"};
  bool refuse = false;
  o.AuthHandlerOpts = AuthorizationHandlerOptions{
      .Handler = [&](const std::string& auth_url) -> base::Result<AuthorizationResponse> {
        urls.push_back(auth_url);
        if (refuse) return base::Fail(kNoConsent);
        return AuthorizationResponse{"the-code", returned_state};
      },
      .State = "st",
      .PKCEOpts = PKCEOptions{.Challenge = "ch", .ChallengeMethod = "S256"}};
  auto tp = MustProvider(o);

  auto t = tp->Token(base::Background());
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "auth: state mismatch in 3-legged-OAuth flow");
  ASSERT_EQ(urls.size(), 1u);
  // Parameters are sorted by key and form-escaped: the scopes "a" and "b" are joined by a space,
  // which appears as "+".
  EXPECT_EQ(urls[0],
            "https://auth.invalid/o?x=1&client_id=cid&code_challenge=ch&code_challenge_method=S256&"
            "redirect_uri=https%3A%2F%2Fapp.invalid%2Fcb&response_type=code&scope=a+b&state=st");

  refuse = true;
  t = tp->Token(base::Background());
  ASSERT_FALSE(t.has_value());
  // The handler's own error stays recognisable to the caller through base::Is.
  EXPECT_TRUE(base::Is(t.error(), kNoConsent));
  // Two attempts have been made by now, and both ended before the exchange, so the endpoint has
  // seen no request.
  EXPECT_TRUE(ep.server.Requests().empty());

  // With the state matching, the code goes out without a verifier (none was given) and without
  // an empty client secret.
  refuse = false;
  returned_state = "st";
  ep.server.Script({JSONReply(200, R"({"access_token":"a"})")});
  ASSERT_TRUE(tp->Token(base::Background()).has_value());
  ASSERT_EQ(ep.server.Requests().size(), 1u);
  EXPECT_EQ(ep.server.Requests()[0].body,
            "client_id=cid&code=the-code&grant_type=authorization_code&redirect_uri=https%3A%2F%2Fapp.invalid%2Fcb");

  // Without "?" in the authorization URL, and without the optional fields.
  Options3LO plain{.ClientID = "cid", .AuthURL = "https://auth.invalid/o", .TokenURL = ep.server.URL("/token"),
                   .AuthStyle = StyleInForm};
  plain.AuthHandlerOpts = AuthorizationHandlerOptions{.Handler = o.AuthHandlerOpts->Handler};
  // `plain` sets no State, so the handler has to return an empty one to match.
  returned_state = "";
  ASSERT_TRUE(MustProvider(plain)->Token(base::Background()).has_value());
  // The empty redirect URL, scopes, state and challenge are left out altogether, not sent as empty
  // parameters.
  EXPECT_EQ(urls.back(), "https://auth.invalid/o?client_id=cid&response_type=code");
}

}  // namespace
}  // namespace cloud::auth
