#include "cloud/transport/hurm/internallog/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace cloud::transport::hurm::internallog {
namespace {

TEST(RedactTest, HidesCredentialsAndKeepsTheRest) {
  RememberSecret("1//refresh-token/of+the:user");
  RememberSecret("client-secret-42");
  RememberSecret("client-secret-42-and-more");
  RememberSecret("short");  // too short to be remembered
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a remembered secret, as sent and form-encoded",
       R"({"error": "invalid_grant", "error_description": "refresh token 1//refresh-token/of+the:user is revoked"})"
       "\nform: refresh_token=1%2F%2Frefresh-token%2Fof%2Bthe%3Auser&client_secret=client-secret-42",
       R"({"error": "invalid_grant", "error_description": "refresh token [redacted] is revoked"})"
       "\nform: refresh_token=[redacted]&client_secret=[redacted]"},
      {"the longer of two secrets that share a start", "secret client-secret-42-and-more",
       "secret [redacted]"},
      {"an authorization header echoed in any letter case",
       "403 Forbidden: Authorization: Bearer ya29.a0-b_c~d+e/f== was refused; authorization: basic dXNlcjpwYXNz",
       "403 Forbidden: Authorization: Bearer [redacted] was refused; authorization: basic [redacted]"},
      {"a JWT anywhere", "PERMISSION_DENIED: caller eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJhIn0.c2lnbmF0dXJl lacks access",
       "PERMISSION_DENIED: caller [redacted] lacks access"},
      {"a private key, also with escaped line breaks",
       "{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n\"} and "
       "-----BEGIN RSA PRIVATE KEY-----\nMIIE",
       "{\"private_key\": \"[redacted]\\n\"} and [redacted]"},
      {"words and public material that only look alike", "basically a bearer; eyJ.x; short; -----BEGIN CERTIFICATE-----",
       "basically a bearer; eyJ.x; short; -----BEGIN CERTIFICATE-----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text), c.want);
  }
}

TEST(RedactTest, ForgetsTheOldestSecretBeyondTheLimit) {
  RememberSecret("the-oldest-secret");
  for (std::size_t i = 0; i < kRememberedSecrets; ++i) RememberSecret("later-secret-" + std::to_string(i));
  EXPECT_EQ(Redact("the-oldest-secret later-secret-0"), "the-oldest-secret [redacted]");
}

}  // namespace
}  // namespace cloud::transport::hurm::internallog
