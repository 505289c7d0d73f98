/*
 * Checks the text, the temporary answer and the chain lookup of a failed token request's record.
 * The first test compares Message() with the message of the error MakeError builds from the same
 * record. The second goes by status code, then wraps a 503 around a cause and reads both back.
 */
#include "cloud/auth/error.h"

#include <gtest/gtest.h>

namespace cloud::auth {
namespace {

Error WithStatus(int code, std::string body = "") {
  Error e;
  e.response = Error::Response{.status_code = code};
  e.body = std::move(body);
  return e;
}

TEST(AuthError, Message) {
  // `all` is copied from `grant` before its uri is set, so the first two cases differ by the uri
  // alone.
  Error grant;
  grant.code = "invalid_grant";
  grant.description = "Bad Request";
  Error all = grant;
  all.uri = "https://example.invalid/why";
  Error code_only;
  code_only.code = "invalid_client";

  struct Case {
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {grant, R"(auth: "invalid_grant" "Bad Request")"},
      {all, R"(auth: "invalid_grant" "Bad Request" "https://example.invalid/why")"},
      {code_only, R"(auth: "invalid_client")"},
      {WithStatus(400, R"({"error":"invalid_grant"})"), "auth: cannot fetch token: 400\nResponse: {\"error\":\"invalid_grant\"}"},
      // A record without a code should carry a response; one made without prints status 0.
      {Error{}, "auth: cannot fetch token: 0\nResponse: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.Message(), c.want);
    EXPECT_EQ(MakeError(c.error).message(), c.want);
  }
}

TEST(AuthError, TemporaryByStatusAndFoundAlongTheChain) {
  for (int code : {408, 429, 500, 503}) EXPECT_TRUE(WithStatus(code).Temporary()) << code;
  for (int code : {400, 401, 502}) EXPECT_FALSE(WithStatus(code).Temporary()) << code;
  EXPECT_FALSE(Error{}.Temporary());

  // IsTemporary and As must find the detail on the error that wraps the cause, which carries no
  // detail of its own.
  const base::Error cause("connection reset");
  base::Error err = MakeError(WithStatus(503), cause);
  EXPECT_TRUE(base::IsTemporary(err));
  EXPECT_EQ(err.cause(), cause);
  ASSERT_NE(base::As<Error>(err), nullptr);
  EXPECT_EQ(base::As<Error>(err)->response->status_code, 503);
  EXPECT_FALSE(base::IsTemporary(MakeError(WithStatus(502))));
}

}  // namespace
}  // namespace cloud::auth
