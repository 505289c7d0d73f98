/*
 * Checks token minting for a service account by running both providers against loopback HTTP
 * servers with scripted replies, then comparing the recorded requests and the decoded tokens.
 * Access-token tests take their source token from an in-process fake and point the URL straight at
 * a plain server. ID-token tests go through a fixture that changes the deployment's IAM host
 * template, so the code under test builds its own host and reaches a TLS server. The fixture's
 * captured log also serves a test that runs both providers and looks for leaked tokens. The URL
 * parser is tested at the end without a server.
 */
#include "cloud/auth/credentials/impersonate/impersonate.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "cloud/auth/internal/internal.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/hurm/internallog/testing/capture.h"

namespace cloud::auth::credentials::impersonate {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
using internallog::testing::CapturedLog;
namespace walltime = platform::walltime;
using ::cloud::testing::LoopbackServer;
using ::cloud::testing::Reply;

// Serves both as the path of the configured URL and as the request target expected back, so the
// tests show that the URL is used as given.
constexpr const char* kAccessURLPath = "/v1/projects/-/serviceAccounts/target@p.example:generateAccessToken";

// A source of tokens that counts its calls.
class FakeSource final : public TokenProvider {
 public:
  // Takes a token or an error, so the same fake drives the success cases and the failing-source
  // case.
  explicit FakeSource(base::Result<auth::Token> token) : token_(std::move(token)) {}
  base::Result<auth::Token> Token(const base::ContextPtr&) const override {
    ++calls;
    return token_;
  }
  mutable int calls = 0;

 private:
  base::Result<auth::Token> token_;
};

using ::cloud::testing::PlainClient;

// Only the server's address goes into the options, so the server must stay alive until Token has
// been called. Logger stays null unless a test sets it.
Options AccessOptions(const LoopbackServer& iam, std::shared_ptr<const TokenProvider> source) {
  Options o;
  o.Tp = std::move(source);
  o.URL = iam.URL(kAccessURLPath);
  o.Client = PlainClient();
  return o;
}

// The offset and the fraction are there on purpose: 16:05:45.25 at +01:00 is 15:05:45.25 in UTC. A
// parser that dropped either would miss the expiry compared below.
const char* const kGoodAnswer = R"({"accessToken": "minted-token", "expireTime": "2026-12-15T16:05:45.25+01:00"})";

TEST(ImpersonateAccessToken, RequestBodiesAndHeaders) {
  struct Case {
    const char* name;
    std::int64_t lifetime;
    std::vector<std::string> scopes, delegates;
    std::string source_type;
    std::string want_body, want_auth;
  };
  // The rows cover the defaults and the pass-through values. Lifetime 0 becomes "3600s" while 60
  // becomes "60s"; an empty source type is sent as "Bearer" while "MAC" is kept; empty lists leave
  // their members out of the body.
  const Case cases[] = {
      {"the lifetime only", 0, {}, {}, "", R"({"lifetime":"3600s"})", "Bearer source-token"},
      {"every member in order", 1800, {"s1", "s2"}, {"d1@p.example", "d2@p.example"}, "Bearer",
       R"({"delegates":["d1@p.example","d2@p.example"],"lifetime":"1800s","scope":["s1","s2"]})", "Bearer source-token"},
      {"scopes without delegates", 60, {"s1"}, {}, "MAC", R"({"lifetime":"60s","scope":["s1"]})", "MAC source-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the request count at one and makes index 0 the request of
    // this case.
    LoopbackServer iam;
    iam.Script({{.body = kGoodAnswer}});
    Options o = AccessOptions(iam, std::make_shared<FakeSource>(auth::Token{.Value = "source-token", .Type = c.source_type}));
    o.TokenLifetimeSeconds = c.lifetime;
    o.Scopes = c.scopes;
    o.Delegates = c.delegates;
    // An Error converts to true when it holds a failure, so false means valid. Token requires a
    // successful Validate first.
    ASSERT_FALSE(o.Validate());
    auto tok = o.Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->Value, "minted-token");
    EXPECT_EQ(tok->Type, "Bearer");
    // Both sides are instants, so the answer's +01:00 form and this UTC form must compare equal.
    EXPECT_EQ(tok->Expiry, walltime::ParseRFC3339("2026-12-15T15:05:45.25Z").value())
        << walltime::FormatRFC3339Nano(tok->Expiry);
    ASSERT_EQ(iam.Requests().size(), 1u);
    const auto req = iam.Requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, kAccessURLPath);
    // Compared as text, not as parsed JSON, so the member order and the lack of blanks are fixed
    // too.
    EXPECT_EQ(req.body, c.want_body);
    EXPECT_EQ(req.header.Get("Content-Type"), "application/json");
    EXPECT_EQ(req.header.Get("Authorization"), c.want_auth);
  }
}

TEST(ImpersonateAccessToken, Failures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // the message, or its start when it ends in ": "
  };
  // Status 300 is refused here, whereas the stsexchange client accepts it. A missing expireTime
  // gets past the response parser and fails in the expiry parser, hence the different prefix. The
  // date with a blank in place of "T" and no offset is not RFC 3339.
  const Case cases[] = {
      {"a 300 answer", {.status = 300, .body = "moved"}, "credentials: status code 300: moved"},
      {"a 403 answer", {.status = 403, .body = R"({"error": "denied"})"}, R"(credentials: status code 403: {"error": "denied"})"},
      {"an expiry that is not RFC 3339", {.body = R"({"accessToken": "t", "expireTime": "2026-12-15 16:05:45"})"},
       "credentials: unable to parse expiry: "},
      {"no expiry", {.body = R"({"accessToken": "t"})"}, "credentials: unable to parse expiry: "},
      {"an answer that is not JSON", {.body = "<html>"}, "credentials: unable to parse response: "},
      {"a token that is not a text", {.body = R"({"accessToken": 5, "expireTime": "2026-12-15T16:05:45Z"})"},
       "credentials: unable to parse response: json: cannot unmarshal number 5 into member \"accessToken\" of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer iam;
    iam.Script({c.reply});
    auto tok = AccessOptions(iam, std::make_shared<FakeSource>(auth::Token{.Value = "s"})).Token(base::Background());
    ASSERT_FALSE(tok.has_value());
    // A wanted text ending in ": " is only a prefix, because the parser's own reason follows it.
    // "credentials: status code 300: moved" does not end that way and must match in full.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(tok.error().message().starts_with(c.want)) << tok.error().message();
    } else {
      EXPECT_EQ(tok.error().message(), c.want);
    }
  }
}

TEST(ImpersonateAccessToken, SourceAndTransportErrors) {
  LoopbackServer iam;
  const base::Sentinel kSourceFailed{"source failed"};
  // Wraps the sentinel with %w so that the test can check both the text and the error chain after
  // it has passed through Token.
  auto failing = std::make_shared<FakeSource>(base::Fail(base::Errorf("auth: %w", kSourceFailed)));
  auto tok = AccessOptions(iam, failing).Token(base::Background());
  ASSERT_FALSE(tok.has_value());
  EXPECT_EQ(tok.error().message(), "auth: source failed");
  EXPECT_TRUE(base::Is(tok.error(), kSourceFailed));
  // With no request recorded, the source must have been asked, and have failed, before anything
  // was sent.
  EXPECT_TRUE(iam.Requests().empty());

  Options closed = AccessOptions(iam, std::make_shared<FakeSource>(auth::Token{.Value = "s"}));
  // Nothing listens on this port, so the request is built properly and fails only when sent.
  closed.URL = "http://127.0.0.1:" + std::to_string(cloud::testing::ClosedPort()) + kAccessURLPath;
  auto refused = closed.Token(base::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("credentials: unable to generate access token: "))
      << refused.error().message();

  // The blank and the control character make the URL unusable, so the failure comes while building
  // the request and has another prefix than the refused connection above.
  closed.URL = "http://127.0.0.1:1/a b\x01";
  auto bad_url = closed.Token(base::Background());
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_TRUE(bad_url.error().message().starts_with("credentials: unable to create impersonation request: "))
      << bad_url.error().message();
}

TEST(ImpersonateAccessToken, ValidationOrder) {
  // Both required fields are missing here, and only the source credentials are reported, which
  // fixes the order of the checks.
  Options none;
  EXPECT_EQ(none.Validate().message(),
            "credentials: missing required 'source_credentials' field in impersonated credentials");
  Options no_url;
  no_url.Tp = std::make_shared<FakeSource>(auth::Token{.Value = "s"});
  EXPECT_EQ(no_url.Validate().message(),
            "credentials: missing required 'service_account_impersonation_url' field in impersonated credentials");
  // Validate only needs the URL to be present; nothing is contacted here.
  no_url.URL = "https://iam.example/x";
  EXPECT_FALSE(no_url.Validate());
}

// The IAM credentials fake over HTTPS at the deployment's host, with a client that trusts it.
class IDTokenTest : public ::testing::Test {
 protected:
  // values_ is built from iam_.port(), so iam_ must be declared before it: members are initialised
  // in the order of declaration, not in the order written here.
  IDTokenTest() : values_(WithIAMHost(iam_.port())) {
    http::TransportOptions t{.proxy = nullptr};
    // The loopback server speaks TLS with a test certificate, so the client needs the test CA as a
    // root for the handshake to succeed.
    t.root_cas_pem = cloud::testing::TestCA().ca_pem;
    client_ = std::make_shared<const http::Client>(std::make_shared<http::Transport>(std::move(t)));
  }
  // Static because it runs while the fixture's members are still being initialised. It copies the
  // current deployment values and changes the host template alone.
  static deployment::Values WithIAMHost(int port) {
    deployment::Values v = deployment::Get();
    v.iam_credentials_host_template = "UNIVERSE_DOMAIN:" + std::to_string(port);
    return v;
  }
  // Builds new options on each call, with IncludeEmail false and no delegates, so a test can
  // change its own set without touching another.
  IDTokenIAMOptions IDOptions() {
    IDTokenIAMOptions o;
    o.Client = client_;
    o.Logger = log_.logger;
    o.UniverseDomain = std::make_shared<internal::StaticProperty>("127.0.0.1");
    o.ServiceAccountEmail = "sa@p.example";
    o.Audience = "https://aud.example";
    return o;
  }

  LoopbackServer iam_{{.tls = true}};
  deployment::testing::ScopedValues values_;
  std::shared_ptr<const http::Client> client_;
  CapturedLog log_;
};

TEST_F(IDTokenTest, MintsAtTheUniverseHost) {
  iam_.Script({{.body = R"({"token": "id-token-value"})"}});
  IDTokenIAMOptions o = IDOptions();
  // The clock is read on both sides of the call because the exact time of receipt is unknown. If
  // the readings are 10:00:00 and 10:00:02, the expiry must lie from 11:00:00 to 11:00:02, both
  // ends included.
  const auto before = walltime::Time::FromTimePoint(base::RealClock()->Now());
  auto tok = o.Token(base::Background());
  const auto after = walltime::Time::FromTimePoint(base::RealClock()->Now());
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->Value, "id-token-value");
  EXPECT_EQ(tok->Type, "");
  EXPECT_FALSE(tok->Expiry < before.Add(std::chrono::hours(1)));
  EXPECT_FALSE(after.Add(std::chrono::hours(1)) < tok->Expiry);
  ASSERT_EQ(iam_.Requests().size(), 1u);
  const auto req = iam_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/projects/-/serviceAccounts/sa@p.example:generateIdToken");
  EXPECT_EQ(req.body, R"({"audience":"https://aud.example","includeEmail":false})");
  EXPECT_EQ(req.header.Get("Content-Type"), "application/json");
  // The provider adds no credentials of its own; the configured client has to authenticate the
  // call.
  EXPECT_FALSE(req.header.Has("Authorization"));

  // Reuses the same object to show that its fields are read on each call. Delegates appear only
  // once they are set, whereas includeEmail was sent even when false.
  o.IncludeEmail = true;
  o.Delegates = {"d@p.example"};
  ASSERT_TRUE(o.Token(base::Background()).has_value());
  EXPECT_EQ(iam_.Requests()[1].body, R"({"audience":"https://aud.example","includeEmail":true,"delegates":["d@p.example"]})");
}

TEST_F(IDTokenTest, Failures) {
  IDTokenIAMOptions o = IDOptions();
  // The replies are used in order: the first call meets the 500, the second a successful status
  // with JSON cut short.
  iam_.Script({{.status = 500, .body = "oops"}, {.body = "{"}});
  EXPECT_EQ(o.Token(base::Background()).error().message(), "impersonate: status code 500: oops");
  auto bad = o.Token(base::Background());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("impersonate: unable to parse response: ")) << bad.error().message();

  o.UniverseDomain = std::make_shared<CredentialsPropertyFunc>(
      [](const base::ContextPtr&) -> base::Result<std::string> { return base::Fail(base::Error("no universe")); });
  EXPECT_EQ(o.Token(base::Background()).error().message(), "no universe");
  // The count is still that of the two earlier calls, so a failing universe provider stops the
  // mint before any request goes out.
  EXPECT_EQ(iam_.Requests().size(), 2u);

  o.UniverseDomain = std::make_shared<internal::StaticProperty>("127.0.0.1:1");  // no such port
  auto unreachable = o.Token(base::Background());
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().message().starts_with("impersonate: unable to ")) << unreachable.error().message();
}

TEST_F(IDTokenTest, LogsLeaveOutCredentials) {
  iam_.Script({{.body = R"({"token": "id-token-secret"})"}});
  ASSERT_TRUE(IDOptions().Token(base::Background()).has_value());

  LoopbackServer plain;
  plain.Script({{.body = R"({"accessToken": "access-token-secret", "expireTime": "2026-12-15T16:05:45Z"})"}});
  // This value travels in the Authorization header of the request, so it would show up in the log
  // if that header were written out.
  Options access = AccessOptions(plain, std::make_shared<FakeSource>(auth::Token{.Value = "source-secret"}));
  access.Logger = log_.logger;
  ASSERT_TRUE(access.Token(base::Background()).has_value());

  const std::vector<std::string> lines = log_.Lines();
  // Each call writes one record for the request and one for the response. The ID token was minted
  // first, so its pair comes first and the messages below can be matched by index.
  ASSERT_EQ(lines.size(), 4u);
  const char* const messages[] = {"impersonated idtoken request", "impersonated idtoken response",
                                  "impersonated token request", "impersonated token response"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(messages[i]), std::string::npos);
    for (const char* secret : {"id-token-secret", "access-token-secret", "source-secret"}) {
      EXPECT_EQ(lines[i].find(secret), std::string::npos) << secret;
    }
  }
  // Proves that the request body does reach the log, so the missing secrets above are not just the
  // result of an empty record.
  EXPECT_NE(lines[2].find("\"lifetime\":\"3600s\""), std::string::npos);
}

TEST(ExtractServiceAccountEmail, Cases) {
  struct Case {
    const char* url;
    const char* want;  // null: the format error
  };
  // With two matching segments the first one wins. An address may hold a colon, as in "x:y",
  // because it ends only at the whole ":generateAccessToken". Another method name, an empty
  // address and an empty URL are format errors.
  const Case cases[] = {
      {"https://iamcredentials.example/v1/projects/-/serviceAccounts/sa@p.example:generateAccessToken", "sa@p.example"},
      {"https://iam.example/v1/projects/-/serviceAccounts/a@p.example:generateAccessToken/serviceAccounts/"
       "b@p.example:generateAccessToken",
       "a@p.example"},
      {"https://iam.example/serviceAccounts/x:y:generateAccessToken", "x:y"},
      {"https://iamcredentials.example/v1/projects/-/serviceAccounts/sa@p.example:generateIdToken", nullptr},
      {"https://iam.example/serviceAccounts/:generateAccessToken", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = ExtractServiceAccountEmail(c.url);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value());
      // The rejected URL is repeated at the end of the message, so for the empty URL the message
      // stops after the colon and blank.
      EXPECT_EQ(got.error().message(), std::string("credentials: invalid impersonation URL format: ") + c.url);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace cloud::auth::credentials::impersonate
