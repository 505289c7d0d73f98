/*
 * Checks the conversions in both directions against fixed answers from stubs, and once against a
 * token endpoint on loopback. The stubs from ProviderOf and SourceOf give the same token or error
 * on each call, so a difference in the result comes from the adapter under test. Error details are
 * looked up with base::As, because a converted error can carry the auth Error and the retrieve
 * error in one chain. The credentials test converts one record each way and reads its properties
 * back through the result.
 */
#include "cloud/auth/oauth2adapt/oauth2adapt.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "cloud/auth/error.h"
#include "cloud/auth/oauth3lo.h"
#include "cloud/platform/http/client.h"
#include "cloud/platform/http/transport.h"
#include "cloud/testing/kit.h"

namespace cloud::auth::oauth2adapt {
namespace {

namespace http = platform::http;

// The answer is kept by value and returned whatever the context, so a test can pass a token or a
// base::Fail alike.
std::shared_ptr<const TokenProvider> ProviderOf(base::Result<Token> answer) {
  struct Fixed final : TokenProvider {
    // Inside the struct the name Token means the method, so the type has to be written
    // auth::Token.
    explicit Fixed(base::Result<auth::Token> a) : a(std::move(a)) {}
    base::Result<auth::Token> Token(const base::ContextPtr&) const override { return a; }
    base::Result<auth::Token> a;
  };
  return std::make_shared<const Fixed>(std::move(answer));
}

// The lambda owns a copy of the answer, so the source does not depend on the argument's lifetime.
oauth2::TokenSourcePtr SourceOf(base::Result<oauth2::Token> answer) {
  return std::make_shared<const oauth2::TokenSourceFunc>([answer] { return answer; });
}

// "other" in the first case shows that extra values besides the two markers are left behind. The
// number 7 in the third shows that a marker that is not a string is skipped, not converted and not
// an error.
TEST(TokenProviderFromTokenSource, CopiesTheMarkersUnderBothSpellings) {
  struct Case {
    const char* name;
    oauth2::ExtraValues extra;
    TokenMetadata want;
  };
  const Case cases[] = {
      {"metadata server",
       {{"oauth2.halvane.tokenSource", std::string("compute-metadata")},
        {"oauth2.halvane.serviceAccount", std::string("default")},
        {"other", std::string("dropped")}},
       {{"auth.halvane.tokenSource", std::string("compute-metadata")},
        {"oauth2.halvane.tokenSource", std::string("compute-metadata")},
        {"auth.halvane.serviceAccount", std::string("default")},
        {"oauth2.halvane.serviceAccount", std::string("default")}}},
      {"service account only",
       {{"oauth2.halvane.serviceAccount", std::string("default")}},
       {{"auth.halvane.serviceAccount", std::string("default")},
        {"oauth2.halvane.serviceAccount", std::string("default")}}},
      {"not a text", {{"oauth2.halvane.tokenSource", 7}}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expiry = platform::walltime::Time::Unix(1800000000, 0);
    // The type is left empty on purpose: the check below wants "Bearer", so copying the field as
    // it stands would not pass.
    oauth2::Token platform_token{.AccessToken = "at", .TokenType = "", .RefreshToken = "rt", .Expiry = expiry,
                                 .Raw = std::make_shared<const oauth2::ExtraValues>(c.extra)};
    auto tok = TokenProviderFromTokenSource(SourceOf(platform_token))->Token(base::Background());
    ASSERT_TRUE(tok.has_value()) << tok.error().message();
    EXPECT_EQ(tok->Value, "at");
    EXPECT_EQ(tok->Type, "Bearer");
    EXPECT_EQ(tok->Expiry, expiry);
    // Metadata must exist even when no marker came across: the last two cases want an empty map,
    // not a null pointer.
    ASSERT_NE(tok->Metadata, nullptr);
    // The loop below visits only the wanted keys, so an additional entry would go unnoticed
    // without this comparison of sizes.
    ASSERT_EQ(tok->Metadata->size(), c.want.size());
    for (const auto& [key, value] : c.want) EXPECT_EQ(tok->MetadataString(key), std::any_cast<std::string>(value)) << key;
  }
}

TEST(TokenSourceFromTokenProvider, CopiesTheMetadataAndTheNonEmptyMarkers) {
  // Without metadata there are no extra values.
  auto bare = TokenSourceFromTokenProvider(ProviderOf(Token{.Value = "v", .Type = "Bearer"}))->Token();
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->AccessToken, "v");
  EXPECT_EQ(bare->Raw, nullptr);
  EXPECT_TRUE(bare->RefreshToken.empty());

  // One empty marker, one filled marker and one unrelated key with an int value, because each of
  // the three is treated differently.
  auto metadata = std::make_shared<const TokenMetadata>(TokenMetadata{
      {"auth.halvane.tokenSource", std::string("")},
      {"auth.halvane.serviceAccount", std::string("sa@p.example")},
      {"regionalaccessboundary.ProviderKey", 42},
  });
  auto tok = TokenSourceFromTokenProvider(ProviderOf(Token{.Value = "v", .Metadata = metadata}))->Token();
  ASSERT_TRUE(tok.has_value());
  ASSERT_NE(tok->Raw, nullptr);
  // The empty marker gets no platform spelling, while its own entry is still copied.
  EXPECT_EQ(tok->Extra("oauth2.halvane.tokenSource"), nullptr);
  EXPECT_EQ(tok->ExtraString("auth.halvane.tokenSource"), "");
  EXPECT_EQ(tok->ExtraString("oauth2.halvane.serviceAccount"), "sa@p.example");
  EXPECT_EQ(tok->ExtraString("auth.halvane.serviceAccount"), "sa@p.example");
  ASSERT_NE(tok->Extra("regionalaccessboundary.ProviderKey"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*tok->Extra("regionalaccessboundary.ProviderKey")), 42);
  // Three copied entries plus the platform spelling of the service account make 4. A platform
  // entry for the empty token source would make it 5.
  EXPECT_EQ(tok->Raw->size(), 4u);
}

// The error has neither an auth Error nor a retrieve error in its chain, so both adapters must
// return one that compares equal to it.
TEST(TokenSourceFromTokenProvider, OtherErrorsPassUnchanged) {
  const base::Error failure = base::Errorf("credentials: something else");
  auto tok = TokenSourceFromTokenProvider(ProviderOf(base::Fail(failure)))->Token();
  ASSERT_FALSE(tok.has_value());
  EXPECT_EQ(tok.error(), failure);
  auto back = TokenProviderFromTokenSource(SourceOf(base::Fail(failure)))->Token(base::Background());
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), failure);
}

// A refresh-token grant refused by a real token endpoint on loopback, seen through both adapters.
TEST(Errors, ATokenEndpointFailureKeepsItsDetailsBothWays) {
  cloud::testing::LoopbackServer server;
  // Kept in a variable because both error types must return the body exactly as the server sent
  // it.
  const std::string body = R"({"error": "invalid_grant", "error_description": "Bad Request", "error_uri": "https://e.example/x"})";
  server.Script({{.status = 400, .headers = {{"Content-Type", "application/json"}}, .body = body}});
  Options3LO opts;
  opts.ClientID = "id";
  opts.ClientSecret = "secret";
  // With a refresh token and no AuthHandlerOpts the provider uses the refresh-token grant and
  // posts straight to TokenURL. AuthURL is set only because Validate refuses an empty one.
  opts.RefreshToken = "refresh";
  opts.TokenURL = server.URL("/token");
  opts.AuthURL = server.URL("/auth");
  opts.AuthStyle = StyleInForm;
  // A client with no proxy set, so the request goes directly to the loopback server.
  opts.Client = std::make_shared<const http::Client>(
      std::make_shared<http::Transport>(http::TransportOptions{.proxy = nullptr}));
  auto provider = New3LOTokenProvider(&opts);
  ASSERT_TRUE(provider.has_value()) << provider.error().message();

  // Parse3LOAnswer reads the JSON body of the 400 answer into the auth Error. The adapter then
  // takes the retrieve error's fields from the body kept in that Error.
  auto tok = TokenSourceFromTokenProvider(*provider)->Token();
  ASSERT_FALSE(tok.has_value());
  const auto* retrieve = base::As<oauth2::RetrieveError>(tok.error());
  ASSERT_NE(retrieve, nullptr) << tok.error().message();
  EXPECT_EQ(retrieve->ErrorCode, "invalid_grant");
  EXPECT_EQ(retrieve->ErrorDescription, "Bad Request");
  EXPECT_EQ(retrieve->ErrorURI, "https://e.example/x");
  EXPECT_EQ(retrieve->Body, body);
  ASSERT_TRUE(retrieve->response.has_value());
  EXPECT_EQ(retrieve->response->status_code, 400);
  const auto* auth_error = base::As<Error>(tok.error());
  ASSERT_NE(auth_error, nullptr);
  EXPECT_EQ(auth_error->code, "invalid_grant");
  // The text is still the auth one: the retrieve error is added as a cause and does not show in
  // the message.
  EXPECT_EQ(tok.error().message(), R"(auth: "invalid_grant" "Bad Request" "https://e.example/x")");

  // And back: the platform error becomes an auth Error with the response and body, wrapping it.
  base::Error back = AuthErrorFromRetrieveError(tok.error());
  const auto* again = base::As<Error>(back);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->response.has_value());
  EXPECT_EQ(again->response->status_code, 400);
  EXPECT_EQ(again->body, body);
  // The pointers are compared, not the contents: the chain must still hold the same retrieve error
  // object, not a copy.
  EXPECT_EQ(base::As<oauth2::RetrieveError>(back), retrieve);
}

TEST(Errors, ConversionEdges) {
  // An empty base::Error tests false, so these two lines check that no error is made out of none.
  EXPECT_FALSE(AuthErrorFromRetrieveError(base::Error()));
  EXPECT_FALSE(AddRetrieveErrorToAuthError(base::Error()));
  const base::Error plain("plain");
  EXPECT_EQ(AuthErrorFromRetrieveError(plain), plain);
  EXPECT_EQ(AddRetrieveErrorToAuthError(plain), plain);

  // A retrieve error without a response prints status 0 on the auth side.
  oauth2::RetrieveError no_response;
  no_response.Body = "b";
  base::Error converted = AuthErrorFromRetrieveError(oauth2::MakeRetrieveError(no_response));
  EXPECT_EQ(converted.message(), "auth: cannot fetch token: 0\nResponse: b");

  // A body that does not decode as an OAuth error leaves the fields empty; a wrapper around the
  // auth Error is looked through.
  struct Case {
    std::string body;
    std::string code;
  };
  // The first three fail in different ways: no JSON at all, an "error" that is a number, and an
  // array in place of an object. The last shows that the code is filled once the body decodes.
  const Case cases[] = {{"not json", ""}, {R"({"error": 5})", ""}, {R"(["error"])", ""}, {R"({"error": "e"})", "e"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Only the body is set, so the retrieve error made from it must come without a response too.
    Error detail;
    detail.body = c.body;
    base::Error wrapped = base::Errorf("credentials: wrapped: %w", MakeError(detail));
    base::Error out = AddRetrieveErrorToAuthError(wrapped);
    const auto* retrieve = base::As<oauth2::RetrieveError>(out);
    ASSERT_NE(retrieve, nullptr);
    EXPECT_EQ(retrieve->ErrorCode, c.code);
    EXPECT_EQ(retrieve->Body, c.body);
    EXPECT_FALSE(retrieve->response.has_value());
    EXPECT_NE(base::As<Error>(out), nullptr);
  }
}

TEST(Credentials, BothWays) {
  // Auth to platform: the project is asked once and a failure leaves it empty.
  std::atomic<int> asked{0};
  CredentialsOptions opts;
  opts.TokenProvider = ProviderOf(Token{.Value = "v"});
  opts.JSON = R"({"type": "x"})";
  opts.ProjectIDProvider = std::make_shared<const CredentialsPropertyFunc>(
      [&asked](const base::ContextPtr&) -> base::Result<std::string> {
        // Counting the calls shows that the failure is neither retried during the conversion nor
        // asked for again when ProjectID is read.
        ++asked;
        return base::Fail(base::Error("no project"));
      });
  opts.UniverseDomainProvider = std::make_shared<const CredentialsPropertyFunc>(
      [](const base::ContextPtr&) -> base::Result<std::string> { return std::string("u.example"); });
  auto record = Oauth2CredentialsFromAuthCredentials(base::Background(), NewCredentials(std::move(opts)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ProjectID, "");
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(record->JSON, R"({"type": "x"})");
  // The "?" stands in for a failure, so an error shows up as a plain mismatch of texts.
  EXPECT_EQ(record->GetUniverseDomain().value_or("?"), "u.example");
  EXPECT_EQ(record->TokenSource->Token().value().AccessToken, "v");

  // Platform to auth.
  EXPECT_EQ(AuthCredentialsFromOauth2Credentials(nullptr), nullptr);
  // JSON is left unset here, so the converted credentials must report none instead of an empty
  // text.
  auto platform_record = std::make_shared<oauth2::Credentials>();
  platform_record->ProjectID = "p1";
  platform_record->TokenSource = SourceOf(oauth2::Token{.AccessToken = "pv"});
  platform_record->UniverseDomainProvider = []() -> base::Result<std::string> { return std::string("v.example"); };
  auto creds = AuthCredentialsFromOauth2Credentials(platform_record);
  ASSERT_NE(creds, nullptr);
  EXPECT_EQ(creds->ProjectID(base::Background()).value_or("?"), "p1");
  EXPECT_EQ(creds->UniverseDomain(base::Background()).value_or("?"), "v.example");
  EXPECT_FALSE(creds->JSON().has_value());
  EXPECT_EQ(creds->Token(base::Background()).value().Value, "pv");
}

}  // namespace
}  // namespace cloud::auth::oauth2adapt
