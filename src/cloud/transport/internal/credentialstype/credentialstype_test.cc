/*
 * Drives the type check through one table of documents and compares the resulting error texts. A
 * row's `want` also picks the kind of comparison: empty means success, a text ending in ": " is a
 * prefix, and anything else must match in full.
 */
#include "cloud/transport/internal/credentialstype/credentialstype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cloud::transport::internal::credentialstype {
namespace {

TEST(CheckCredentialTypeTest, Messages) {
  struct Case {
    std::string json;
    std::string expected;
    std::vector<CredType> allowed;
    std::string want;  // "" for success; for a parse failure only the prefix is compared
  };
  // A member that is absent, null or an empty text gives the same "missing" error, while a number
  // or a document that is not an object counts as a parse failure.
  const std::vector<Case> cases = {
      {R"({"type":"service_account"})", "service_account", {}, ""},
      {R"({"type":"service_account"})", "service_account", {"authorized_user", "service_account"}, ""},
      {R"({"type":"service_account"})", "service_account", {"authorized_user"},
       R"(credential type not allowed: "service_account")"},
      {R"({"type":"authorized_user"})", "service_account", {},
       R"(credential type mismatch: got "authorized_user", expected "service_account")"},
      // The comparison is exact.
      {R"({"type":"Service_Account"})", "service_account", {},
       R"(credential type mismatch: got "Service_Account", expected "service_account")"},
      {R"({"type":""})", "service_account", {}, "missing `type` field in credential"},
      {R"({"client_email":"a@b"})", "service_account", {}, "missing `type` field in credential"},
      {R"({"type":null})", "service_account", {}, "missing `type` field in credential"},
      {R"({"type":7})", "service_account", {}, "unable to parse credential type: "},
      {R"([1,2])", "service_account", {}, "unable to parse credential type: "},
      {"not json", "service_account", {}, "unable to parse credential type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    base::Error err = CheckCredentialType(c.json, c.expected, c.allowed);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else if (c.want.ends_with(": ")) {
      // Stops here if no error came back, since the next two lines read its message and cause.
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.message().starts_with(c.want)) << err.message();
      // Holds because the check wraps the decoder's error with %w; formatting it as plain text
      // would lose the cause.
      EXPECT_TRUE(err.cause()) << "the decoder's error stays attached";
    } else {
      EXPECT_EQ(err.message(), c.want);
    }
  }
}

}  // namespace
}  // namespace cloud::transport::internal::credentialstype
