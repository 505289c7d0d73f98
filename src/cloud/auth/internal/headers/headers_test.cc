/*
 * Checks what the two writers put into a request or a metadata map for tokens with and without a
 * boundary provider. A fake provider stands behind the metadata key, gives a fixed answer and
 * records its arguments, so the tests can check the output as well as the target and context
 * passed in.
 */
#include "cloud/auth/internal/headers/headers.h"

#include <gtest/gtest.h>

namespace cloud::auth::internal::headers {
namespace {

namespace http = platform::http;

// Answers with a fixed text and records what it was asked.
class FixedBoundary final : public RegionalAccessBoundaryProvider {
 public:
  explicit FixedBoundary(std::string answer) : answer_(std::move(answer)) {}
  std::string GetHeaderValue(const base::ContextPtr& ctx, std::string_view target, const Token&) const override {
    asked_target = std::string(target);
    asked_ctx = ctx;
    return answer_;
  }
  // Mutable because GetHeaderValue is const. They hold the arguments of the latest call only.
  mutable std::string asked_target;
  mutable base::ContextPtr asked_ctx;

 private:
  std::string answer_;
};

// Takes any value, so that a case can also store one of the wrong type under the provider key.
Token WithMetadata(std::string type, std::any value) {
  auto md = std::make_shared<TokenMetadata>();
  (*md)[std::string(kRegionalAccessBoundaryProviderKey)] = std::move(value);
  return Token{.Value = "tok", .Type = std::move(type), .Metadata = md};
}

// The return type matters: std::any remembers the exact type it is given, and the code under test
// looks for a shared_ptr to the const base class, not to FixedBoundary.
std::shared_ptr<const RegionalAccessBoundaryProvider> Boundary(std::string answer) {
  return std::make_shared<FixedBoundary>(std::move(answer));
}

TEST(SetAuthHeader, TypeBoundaryAndReplacement) {
  struct Case {
    const char* name;
    Token token;
    std::string authorization;
    std::string locations;  // "" : no header
  };
  const Case cases[] = {
      {"empty type is Bearer", Token{.Value = "tok"}, "Bearer tok", ""},
      {"another type is kept", Token{.Value = "tok", .Type = "MAC"}, "MAC tok", ""},
      {"boundary answered", WithMetadata("", Boundary("0xA30")), "Bearer tok", "0xA30"},
      {"empty boundary answer", WithMetadata("", Boundary("")), "Bearer tok", ""},
      {"a value of another type", WithMetadata("", std::string("0xA30")), "Bearer tok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = http::NewRequest(base::Background(), "GET", "https://storage.example.invalid/b/o?alt=media");
    ASSERT_TRUE(req);
    // Two earlier values, so that the check below fails if the new one is appended or if only one
    // of the old ones is replaced.
    req->header.Add("Authorization", "Bearer old");
    req->header.Add("Authorization", "Basic older");
    SetAuthHeader(c.token, *req);
    EXPECT_EQ(req->header.Values("Authorization"), std::vector<std::string>{c.authorization});
    // Presence is checked apart from the value: a header set to an empty text must not pass for a
    // missing one.
    EXPECT_EQ(req->header.Has("X-Allowed-Locations"), !c.locations.empty());
    EXPECT_EQ(req->header.Get("X-Allowed-Locations"), c.locations);
  }
}

TEST(SetAuthHeader, BoundaryIsAskedForTheRequestURLUnderItsContext) {
  auto boundary = std::make_shared<FixedBoundary>("0x1");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto req = http::NewRequest(ctx, "GET", "https://storage.example.invalid/b?x=1");
  ASSERT_TRUE(req);
  // Converted to the base pointer before it goes into std::any; as a shared_ptr to FixedBoundary
  // it would not be found, and nothing would be recorded.
  SetAuthHeader(WithMetadata("", std::shared_ptr<const RegionalAccessBoundaryProvider>(boundary)), *req);
  EXPECT_EQ(boundary->asked_target, "https://storage.example.invalid/b?x=1");
  EXPECT_EQ(boundary->asked_ctx, ctx);
  cancel();
}

TEST(SetAuthMetadata, LowerCaseKeys) {
  auto boundary = std::make_shared<FixedBoundary>("0x2");
  // The old entry shows that the value is overwritten.
  std::map<std::string, std::string> md{{"authorization", "Bearer old"}};
  SetAuthMetadata(base::Background(), WithMetadata("Bearer", std::shared_ptr<const RegionalAccessBoundaryProvider>(boundary)),
                  "kms.example.invalid:443", md);
  EXPECT_EQ(md, (std::map<std::string, std::string>{{"authorization", "Bearer tok"}, {"x-allowed-locations", "0x2"}}));
  EXPECT_EQ(boundary->asked_target, "kms.example.invalid:443");

  // An empty answer must leave no boundary key at all, so the whole map is compared.
  std::map<std::string, std::string> plain;
  SetAuthMetadata(base::Background(), WithMetadata("", Boundary("")), "kms.example.invalid:443", plain);
  EXPECT_EQ(plain, (std::map<std::string, std::string>{{"authorization", "Bearer tok"}}));
}

}  // namespace
}  // namespace cloud::auth::internal::headers
