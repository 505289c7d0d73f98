/*
 * Tests the token service client from form building to answer decoding. Most tests start a
 * scripted Python server in place of the token service; where it is told what to expect, it is
 * given the decoded form and Basic credentials, so the encoding is judged by an independent
 * parser. Cases a real server cannot produce or does not need use a stub round tripper or an
 * address where connecting fails. Exchange and ExchangeForm describe the same default request from
 * both sides and have to change together.
 */
#include "cloud/auth/credentials/stsexchange/stsexchange.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "cloud/platform/http/body.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::credentials::stsexchange {
namespace {

namespace http = platform::http;
namespace internallog = transport::hurm::internallog;
using Json = nlohmann::json;

using ::cloud::testing::PlainClient;

// The security token service fake working through `script` (see testing/cloud/sts_server.py).
std::unique_ptr<cloud::testing::PythonServer> StartSTS(const Json& script) {
  // The script goes to the server process as one JSON command-line argument, with one array
  // element for a reply and what is expected of its request.
  auto server = cloud::testing::PythonServer::Start("sts_server.py", {"--script", script.dump()});
  EXPECT_TRUE(server.has_value()) << server.error().message();
  // EXPECT_TRUE records a failed start but does not end the test, so null is returned and callers
  // must check for it before using the server.
  return server ? std::move(*server) : nullptr;
}

// The member "unknown" is there to show that names the parser does not know are skipped without an
// error.
const char* const kAnswer =
    R"({"access_token":"at","issued_token_type":"urn:ietf:params:oauth:token-type:access_token",)"
    R"("token_type":"Bearer","expires_in":3600,"scope":"s1 s2","refresh_token":"rt","unknown":[1]})";

// The subject token contains "+", "&" and "=", which would split or change the form field if they
// were not escaped. Headers, authentication and extra options are left for the tests to add.
ExchangeOptions Exchange(const std::string& token_url) {
  return ExchangeOptions{
      .Client = PlainClient(),
      .TokenURL = token_url,
      .Request = {.Audience = "//iam.example/pools/p",
                  .Scope = {"s1", "s2"},
                  .SubjectToken = "subject+token&=",
                  .SubjectTokenType = "urn:ietf:params:oauth:token-type:jwt"},
  };
}

// The fields as they should read after form decoding, so the subject token appears unescaped and
// the scopes are already joined.
Json ExchangeForm() {
  return {{"audience", "//iam.example/pools/p"},
          {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
          {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
          {"scope", "s1 s2"},
          {"subject_token", "subject+token&="},
          {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"}};
}

TEST(ExchangeToken, FormAndClientAuthenticationAsTheServiceParsesThem) {
  struct Case {
    std::string name;
    ClientAuthentication auth;
    std::vector<std::string> scope;
    std::optional<std::map<std::string, Json>> extra;
    Json form_changes;  // merged into the default form; null members are removed
    Json basic;         // null: no Authorization header
  };
  // The secret "s:e%c+ret" holds characters that form encoding must escape but Basic
  // authentication must join unchanged. In either style, an ID without a secret sends no
  // credentials. The last row gives keys out of order at two levels, z before a and y before b,
  // and wants both sorted; its null member must survive.
  const std::vector<Case> cases = {
      {"form style", {StyleInForm, "cid", "s:e%c+ret"}, {"s1", "s2"}, {},
       {{"client_id", "cid"}, {"client_secret", "s:e%c+ret"}}, nullptr},
      {"basic style, joined unescaped", {StyleBasicAuth, "c%id", "s:e%c+ret"}, {"s1", "s2"}, {}, Json::object(),
       {"c%id", "s:e%c+ret"}},
      {"id without secret", {StyleInForm, "cid", ""}, {"s1", "s2"}, {}, Json::object(), nullptr},
      {"basic id without secret", {StyleBasicAuth, "cid", ""}, {"s1", "s2"}, {}, Json::object(), nullptr},
      {"empty scope list", {}, {}, {}, {{"scope", ""}}, nullptr},
      {"extra options", {}, {"s1", "s2"}, std::map<std::string, Json>{{"userProject", "p"}},
       {{"options", R"({"userProject":"p"})"}}, nullptr},
      {"extra options sorted", {}, {"s1", "s2"}, std::map<std::string, Json>{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}},
       {{"options", R"({"a":{"b":null,"y":true},"z":1})"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json form = ExchangeForm();
    // Merge patch replaces or adds the members named: {"scope": ""} changes only the scope, and an
    // empty object leaves the default form as it is.
    form.merge_patch(c.form_changes);
    auto sts = StartSTS(Json::array({{{"expect",
                                       {{"form", form},
                                        {"basic", c.basic},
                                        {"content_type", "application/x-www-form-urlencoded"}}},
                                      {"body", kAnswer}}}));
    ASSERT_NE(sts, nullptr);
    ExchangeOptions o = Exchange(sts->URL("/v1/token"));
    o.Request.Scope = c.scope;
    o.Authentication = c.auth;
    o.ExtraOptions = c.extra;
    o.Headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // The same name is added twice to check that both values reach the server, in order.
    o.Headers.Add("X-Extra", "one");
    o.Headers.Add("X-Extra", "two");
    auto answer = ExchangeToken(base::Background(), o);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->AccessToken, "at");
    EXPECT_EQ(answer->IssuedTokenType, "urn:ietf:params:oauth:token-type:access_token");
    EXPECT_EQ(answer->TokenType, "Bearer");
    EXPECT_EQ(answer->ExpiresIn, 3600);
    EXPECT_EQ(answer->Scope, "s1 s2");
    EXPECT_EQ(answer->RefreshToken, "rt");
    // The caller's header set is left as it was: authentication went into a copy.
    EXPECT_FALSE(o.Headers.Has("Authorization"));

    const auto log = sts->Log();
    // One logged request also shows that a successful call is not repeated.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/v1/token");
    std::vector<std::string> extra, length;
    // Collects every occurrence of the two names, so a duplicated Content-Length would make the
    // list too long and fail the comparison below.
    for (const auto& [name, value] : log[0].headers) {
      if (name == "X-Extra") extra.push_back(value);
      if (name == "Content-Length") length.push_back(value);
    }
    EXPECT_EQ(extra, (std::vector<std::string>{"one", "two"}));
    // The length must count the bytes of the encoded body, which is longer than the plain field
    // values because of the escapes.
    EXPECT_EQ(length, std::vector<std::string>{std::to_string(log[0].body.size())});
  }
}

TEST(ExchangeToken, ExtraOptionsThatJSONCannotHoldAreRefused) {
  // Nothing is expected to answer at this address. The marshalling error below, in place of a
  // connection error, shows that the call stops before sending.
  ExchangeOptions o = Exchange("http://127.0.0.1:1/token");
  o.ExtraOptions = std::map<std::string, Json>{{"n", std::numeric_limits<double>::quiet_NaN()}};
  auto answer = ExchangeToken(base::Background(), o);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "credentials: failed to marshal additional options: json: unsupported value: NaN");
}

TEST(ExchangeToken, StatusesAndAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // Fixes the upper limit of success: 299 and 300 are decoded, 301 is an error that quotes the
  // body. The last two rows have a good status but fail in decoding, one for text that is not JSON
  // and one for "expires_in" given as a string.
  const std::vector<Case> cases = {
      {200, kAnswer, ""},
      {299, kAnswer, ""},
      {300, kAnswer, ""},
      {301, R"({"error":"moved"})", R"(credentials: status code 301: {"error":"moved"})"},
      {400, R"({"error":"invalid_grant"})", R"(credentials: status code 400: {"error":"invalid_grant"})"},
      {200, "not json", "credentials: failed to unmarshal response body from Secure Token Server: "},
      {200, R"({"expires_in":"3600"})", "credentials: failed to unmarshal response body from Secure Token Server: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.body);
    auto sts = StartSTS(Json::array({{{"status", c.status}, {"body", c.body}}}));
    ASSERT_NE(sts, nullptr);
    auto answer = ExchangeToken(base::Background(), Exchange(sts->URL("/token")));
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      EXPECT_EQ(answer->AccessToken, "at");
    } else {
      ASSERT_FALSE(answer.has_value());
      // Compares only as many characters as the wanted text has, because decoding errors go on
      // with the parser's own reason.
      EXPECT_EQ(answer.error().message().substr(0, c.error.size()), c.error) << answer.error().message();
    }
  }
}

// Informational codes cannot come back over HTTP as a final answer; a round tripper hands one
// over to show that the lower bound holds as well.
TEST(ExchangeToken, StatusBelow200IsAnError) {
  // Stands in for the network. The body is a valid answer, so only the status 199 can cause the
  // refusal, and a new body object is made for each call.
  auto rt = std::make_shared<http::RoundTripperFunc>([](const http::Request&) -> base::Result<http::Response> {
    http::Response resp;
    resp.status_code = 199;
    resp.body = std::make_unique<http::StringBody>(kAnswer);
    return resp;
  });
  ExchangeOptions o = Exchange("http://127.0.0.1:1/token");
  // Replaces the plain client from Exchange; the token URL still has to be well formed but is
  // never connected to.
  o.Client = std::make_shared<const http::Client>(rt);
  auto answer = ExchangeToken(base::Background(), o);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), std::string("credentials: status code 199: ") + kAnswer);
}

TEST(ExchangeToken, TransportAndRequestFailures) {
  ExchangeOptions o = Exchange("http://127.0.0.1:1/token");
  auto refused = ExchangeToken(base::Background(), o);
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 can match only at the very start, so a result of 0 means the message
  // begins with this prefix.
  EXPECT_EQ(refused.error().message().rfind("credentials: invalid response from Secure Token Server: ", 0), 0u)
      << refused.error().message();

  // This text cannot be parsed as a URL, so the call fails while building the request, before the
  // client is used, and the prefix differs from that of the refused connection.
  o.TokenURL = "::not a url";
  auto bad = ExchangeToken(base::Background(), o);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("credentials: failed to properly build http request: ", 0), 0u)
      << bad.error().message();
}

TEST(RefreshAccessToken, SendsOnlyTheGrantAndTheRefreshToken) {
  // The expected form has just two fields, so any field taken from the Request filled in below
  // would be a mismatch. The token "r/1+" needs escaping, and the client credentials go in the
  // header, not the form.
  auto sts = StartSTS(Json::array(
      {{{"expect", {{"form", {{"grant_type", "refresh_token"}, {"refresh_token", "r/1+"}}}, {"basic", {"cid", "sec"}}}},
        {"body", kAnswer}}}));
  ASSERT_NE(sts, nullptr);
  ExchangeOptions o{.Client = PlainClient(),
                    .TokenURL = sts->URL("/token"),
                    .Request = Exchange("").Request,  // not sent by this grant
                    .Authentication = {StyleBasicAuth, "cid", "sec"},
                    .RefreshToken = "r/1+"};
  auto answer = RefreshAccessToken(base::Background(), o);
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->RefreshToken, "rt");
}

TEST(ExchangeToken, DebugRecordsLeaveOutTheCredentials) {
  // Guards logged: the handler locks it for each line, and the checks at the end lock it again
  // before reading.
  std::mutex mu;
  std::string logged;
  auto logger = std::make_shared<internallog::Logger>(internallog::NewJSONHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        logged.append(line).append("\n");
      },
      internallog::Level::kDebug));
  // Both styles are run because the client secret travels in a different place in each: in the
  // form body for one, in the Authorization header for the other.
  for (Style style : {StyleInForm, StyleBasicAuth}) {
    // The answer carries secrets too, so the response records are tested as well as the request
    // records.
    auto sts = StartSTS(Json::array({{{"body", R"({"access_token":"secret-access","refresh_token":"secret-refresh"})"}}}));
    ASSERT_NE(sts, nullptr);
    ExchangeOptions o = Exchange(sts->URL("/token"));
    o.Request.SubjectToken = "secret-subject";
    o.Authentication = {style, "cid", "secret-client"};
    o.Logger = logger;
    ASSERT_TRUE(ExchangeToken(base::Background(), o).has_value());
    // Set after the exchange because only the refresh grant reads it. The name differs from the
    // refresh token in the answer, so a leak can be traced to the request or the response.
    o.RefreshToken = "secret-old-refresh";
    ASSERT_TRUE(RefreshAccessToken(base::Background(), o).has_value());
  }
  std::lock_guard lock(mu);
  // These checks come first: with an empty log the search for secrets below would pass without
  // proving anything.
  EXPECT_NE(logged.find("sts token request"), std::string::npos);
  EXPECT_NE(logged.find("sts token response"), std::string::npos);
  EXPECT_NE(logged.find("cid"), std::string::npos);  // the form itself is there
  for (const char* secret : {"secret-access", "secret-refresh", "secret-subject", "secret-client", "secret-old-refresh",
                             "Y2lkOnNlY3JldC1jbGllbnQ="}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
  }
}

}  // namespace
}  // namespace cloud::auth::credentials::stsexchange
