/*
 * Runs the provider against a scripted local token server and checks both what it sends and what
 * it returns. Step describes one expected request with its answer, StartSTS hands a list of them
 * to the server, and Valid gives options that pass the constructor's check. The scripts are
 * ordered: each refresh meets the next step, so the refresh token expected there shows what the
 * provider had stored.
 */
#include "cloud/auth/credentials/externalaccountuser/externalaccountuser.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/platform/walltime/walltime.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::credentials::externalaccountuser {
namespace {

namespace http = platform::http;
namespace walltime = platform::walltime;
using Json = nlohmann::json;

using ::cloud::testing::PlainClient;

// A function that returns a value cannot use ASSERT, so a failed start is recorded here and gives
// null, which the callers must check before use.
std::unique_ptr<cloud::testing::PythonServer> StartSTS(const Json& script) {
  auto server = cloud::testing::PythonServer::Start("sts_server.py", {"--script", script.dump()});
  EXPECT_TRUE(server.has_value()) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// A refresh step: the request must send `refresh` with the client's Basic credentials and
// nothing else; the answer is `answer`.
Json Step(const std::string& refresh, const Json& answer) {
  // The answer is dumped to a string because the body is raw response text inside a script that is
  // itself JSON.
  return {{"expect",
           {{"form", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}}},
            {"basic", {"c%id", "s%ec"}},
            {"content_type", "application/x-www-form-urlencoded"}}},
          {"body", answer.dump()}};
}

// Audience, TokenInfoURL and Scopes are filled in although Step expects none of them in the
// request form.
Options Valid(const std::string& token_url) {
  return Options{.Audience = "//iam.example/locations/global/workforcePools/p",
                 .RefreshToken = "r1",
                 .TokenURL = token_url,
                 .TokenInfoURL = "https://sts.example/v1/introspect",
                 .ClientID = "c%id",
                 .ClientSecret = "s%ec",
                 .Scopes = {"scope-not-sent"},
                 .Client = PlainClient()};
}

TEST(NewTokenProvider, RequiresClientRefreshTokenAndEndpoint) {
  const std::vector<std::pair<std::string, void (*)(Options&)>> cases = {
      {"client id", [](Options& o) { o.ClientID.clear(); }},
      {"client secret", [](Options& o) { o.ClientSecret.clear(); }},
      {"refresh token", [](Options& o) { o.RefreshToken.clear(); }},
      {"token url", [](Options& o) { o.TokenURL.clear(); }},
  };
  for (const auto& [name, drop] : cases) {
    SCOPED_TRACE(name);
    // The address is never contacted, since the constructor fails before a provider exists.
    Options o = Valid("http://127.0.0.1:1/token");
    drop(o);
    auto tp = NewTokenProvider(o);
    ASSERT_FALSE(tp.has_value());
    EXPECT_EQ(tp.error().message(), "credentials: invalid external_account_authorized_user configuration");
  }
}

// The first call sends r1 and stores r2, the second sends r2 and gets no replacement, so the third
// sends r2 again. A lifetime of 0, as in the first two answers, forces the next call to refresh.
TEST(Token, RotatesTheRefreshTokenAndRefreshesTokensThatAreDue) {
  auto sts = StartSTS(Json::array({
      Step("r1", {{"access_token", "a1"}, {"expires_in", 0}, {"refresh_token", "r2"}, {"token_type", "mac"}}),
      Step("r2", {{"access_token", "a2"}, {"expires_in", 0}}),  // keeps r2
      Step("r2", {{"access_token", "a3"}, {"expires_in", 3600}}),
  }));
  ASSERT_NE(sts, nullptr);
  auto tp = NewTokenProvider(Valid(sts->URL("/v1/oauthtoken")));
  ASSERT_TRUE(tp.has_value()) << tp.error().message();

  const auto before = walltime::Time::FromTimePoint(base::RealClock()->Now());
  for (const char* want : {"a1", "a2", "a3"}) {
    auto token = (*tp)->Token(base::Background());
    ASSERT_TRUE(token.has_value()) << token.error().message();
    EXPECT_EQ(token->Value, want);
    // This holds for the first token too, although its answer says "mac".
    EXPECT_EQ(token->Type, "Bearer");
  }
  // The last token lasts an hour and is served from the cache.
  auto cached = (*tp)->Token(base::Background());
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->Value, "a3");
  const auto after = walltime::Time::FromTimePoint(base::RealClock()->Now());
  // The provider read its clock between `before` and `after`, so the expiry must lie between those
  // two times plus 3600 seconds.
  EXPECT_GE(cached->Expiry.UnixSeconds(), before.UnixSeconds() + 3600);
  EXPECT_LE(cached->Expiry.UnixSeconds(), after.UnixSeconds() + 3600);
  // Four Token calls made three requests; the last was answered from the cache.
  EXPECT_EQ(sts->Log().size(), 3u);
}

// The second step expects r1 again, which proves that "r-unused" from the rejected answer was not
// stored.
TEST(Token, NegativeExpiryFailsAndKeepsTheRefreshToken) {
  auto sts = StartSTS(Json::array({
      Step("r1", {{"access_token", "a1"}, {"expires_in", -1}, {"refresh_token", "r-unused"}}),
      Step("r1", {{"access_token", "a2"}, {"expires_in", 3600}}),
  }));
  ASSERT_NE(sts, nullptr);
  auto tp = NewTokenProvider(Valid(sts->URL("/token")));
  ASSERT_TRUE(tp.has_value());
  auto failed = (*tp)->Token(base::Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "credentials: invalid expiry from security token service");
  // The failure was not cached, so this call asks the service again.
  auto token = (*tp)->Token(base::Background());
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->Value, "a2");
}

TEST(Token, ServiceErrorsPassUnchanged) {
  auto sts = StartSTS(Json::array({{{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}}));
  ASSERT_NE(sts, nullptr);
  auto tp = NewTokenProvider(Valid(sts->URL("/token")));
  ASSERT_TRUE(tp.has_value());
  auto failed = (*tp)->Token(base::Background());
  ASSERT_FALSE(failed.has_value());
  // The message has the status and the raw body, with nothing added by this provider.
  EXPECT_EQ(failed.error().message(), R"(credentials: status code 400: {"error":"invalid_grant"})");
}

}  // namespace
}  // namespace cloud::auth::credentials::externalaccountuser
