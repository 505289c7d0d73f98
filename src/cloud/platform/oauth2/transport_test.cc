/*
 * Drives the authenticating client against a loopback server and checks what arrives there, then
 * checks token validity and error texts without any network. The sources are lambdas in
 * TokenSourceFunc, so each test decides which token or error a request meets. Plain http works
 * here because the server is on a loopback host.
 */
#include "cloud/platform/oauth2/transport.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cloud/platform/http/request.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"

namespace cloud::platform::oauth2 {
namespace {

using cloud::testing::LoopbackServer;

// Gives the tests a transport of their own, with a null proxy option, instead of the shared
// default one.
std::shared_ptr<const http::Client> LoopbackClient() {
  return std::make_shared<const http::Client>(std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
}

// The source hands out a different token on each call, so a client that kept the first one would
// fail on the second request.
TEST(Transport, EachRequestCarriesTheTokenOfItsTime) {
  LoopbackServer server;
  std::atomic<int> n{0};
  auto source = std::make_shared<const TokenSourceFunc>([&n]() -> base::Result<Token> {
    // The first token has no type, the second the lower-case spelling, the third another scheme.
    switch (n++) {
      case 0:
        return Token{.AccessToken = "t0"};
      case 1:
        return Token{.AccessToken = "t1", .TokenType = "bearer"};
      default:
        return Token{.AccessToken = "t2", .TokenType = "MAC"};
    }
  });
  auto client = NewClient(source, LoopbackClient());
  for (int i = 0; i < 3; ++i) {
    auto req = http::NewRequest(base::Background(), "GET", server.URL("/x"));
    ASSERT_TRUE(req.has_value());
    // A value set beforehand tests two things at once: the token replaces it on the wire, and the
    // caller's own request keeps it.
    req->header.Set("Authorization", "caller's own");
    auto resp = client->Do(*req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    (void)resp->body->Close();
    // The caller's request is not changed.
    EXPECT_EQ(req->header.Get("Authorization"), "caller's own");
  }
  auto requests = server.Requests();
  // Must stop the test on a mismatch, since the lines below index three entries.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header.Get("Authorization"), "Bearer t0");
  EXPECT_EQ(requests[1].header.Get("Authorization"), "Bearer t1");
  EXPECT_EQ(requests[2].header.Get("Authorization"), "MAC t2");
}

TEST(Transport, ATokenFailureSendsNothing) {
  LoopbackServer server;
  RetrieveError refused;
  refused.ErrorCode = "invalid_grant";
  const base::Error failure = MakeRetrieveError(refused);
  auto source = std::make_shared<const TokenSourceFunc>([&]() -> base::Result<Token> { return base::Fail(failure); });
  auto client = NewClient(source, LoopbackClient());
  auto resp = client->Get(base::Background(), server.URL("/x"));
  ASSERT_FALSE(resp.has_value());
  // Finding the detail by type shows that the source's error passes through the client with its
  // RetrieveError still attached.
  const auto* retrieve = base::As<RetrieveError>(resp.error());
  ASSERT_NE(retrieve, nullptr) << resp.error().message();
  EXPECT_EQ(retrieve->ErrorCode, "invalid_grant");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Transport, WithoutASourceTheBaseClientComesBack) {
  auto base = LoopbackClient();
  // Comparing the pointers proves that the same client comes back, not an equal one wrapped in a
  // Transport.
  EXPECT_EQ(NewClient(nullptr, base), base);
  EXPECT_NE(NewClient(nullptr), nullptr);
}

TEST(Token, ValidityAndMessages) {
  // The expiry cases lie one second apart, so now and Valid must read the same clock, and that
  // clock must not run on between them.
  base::FakeClock clock;
  const walltime::Time now = walltime::Now(clock);
  struct Case {
    Token token;
    bool valid;
  };
  // The first row fails although its zero Expiry means no expiry, because an empty AccessToken is
  // checked first. At 225 s the limit equals now and still passes; at 224 s it lies one second in
  // the past.
  const Case cases[] = {
      {Token{}, false},
      {Token{.AccessToken = "a"}, true},
      {Token{.AccessToken = "a", .Expiry = now.Add(std::chrono::seconds(225))}, true},
      {Token{.AccessToken = "a", .Expiry = now.Add(std::chrono::seconds(224))}, false},
      {Token{.AccessToken = "a", .Expiry = now.Add(-std::chrono::seconds(1))}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.token.Valid(clock), c.valid) << c.token.Expiry.Sub(now).count();

  RetrieveError coded;
  coded.ErrorCode = "e";
  coded.ErrorDescription = "d";
  coded.ErrorURI = "u";
  EXPECT_EQ(MakeRetrieveError(coded).message(), "oauth2: \"e\" \"d\" \"u\"");
  RetrieveError answered;
  answered.response = RetrieveError::Response{.status_code = 500, .status = "500 Internal Server Error"};
  answered.Body = "oops";
  EXPECT_EQ(MakeRetrieveError(answered).message(), "oauth2: cannot fetch token: 500 Internal Server Error\nResponse: oops");
  // Body stays as it was, so only the status part of the text changes, to 0.
  answered.response = std::nullopt;
  EXPECT_EQ(MakeRetrieveError(answered).message(), "oauth2: cannot fetch token: 0\nResponse: oops");
}

}  // namespace
}  // namespace cloud::platform::oauth2
