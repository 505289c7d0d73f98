/*
 * Checks how Credentials picks its answers when several sources compete: a property provider, the
 * environment, the JSON document and a built-in default. FixedProvider and Property stand in for
 * the real sources with canned answers, so each expected value names the source that won.
 */
#include "cloud/auth/credentials.h"

#include <gtest/gtest.h>

#include "cloud/deployment/deployment.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::auth {
namespace {

using ::cloud::testing::ScopedEnv;

// Returns the same token value on every call, which lets a test tell from the value which provider
// was asked.
class FixedProvider final : public TokenProvider {
 public:
  explicit FixedProvider(std::string value) : value_(std::move(value)) {}
  base::Result<auth::Token> Token(const base::ContextPtr&) const override { return auth::Token{.Value = value_}; }

 private:
  std::string value_;
};

// Takes a Result, so one helper can play a provider that answers and one that fails. The answer is
// captured by copy and outlives the call.
std::shared_ptr<const CredentialsPropertyProvider> Property(base::Result<std::string> answer) {
  return std::make_shared<CredentialsPropertyFunc>([answer](const base::ContextPtr&) { return answer; });
}

TEST(Credentials, UniverseDomain) {
  const std::string standard = deployment::Get().default_universe_domain;
  const base::Error broken("metadata: unreachable");
  struct Case {
    const char* name;
    std::shared_ptr<const CredentialsPropertyProvider> provider;
    base::Result<std::string> want;
  };
  // A missing provider and an empty answer both give the default domain, but an error is passed on
  // and not replaced by it.
  const Case cases[] = {
      {"no provider", nullptr, standard},
      {"empty answer", Property(""), standard},
      {"own answer", Property("example.invalid"), "example.invalid"},
      {"error unchanged", Property(base::Fail(broken)), base::Fail(broken)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Credentials creds({.TokenProvider = std::make_shared<FixedProvider>("t"), .UniverseDomainProvider = c.provider});
    EXPECT_EQ(creds.UniverseDomain(base::Background()), c.want);
  }
}

TEST(Credentials, ProjectsFallBackToTheEnvironmentAndTheDocument) {
  // Unset for the test, so a value from the machine running it cannot displace the document's
  // project.
  ScopedEnv project("HALVANE_CLOUD_PROJECT", std::nullopt);
  ScopedEnv quota("HALVANE_CLOUD_QUOTA_PROJECT", "quota-from-env");
  const std::string doc = R"({"project_id": "from-doc", "quota_project_id": "quota-from-doc"})";
  const base::Error broken("lookup failed");

  Credentials plain({.TokenProvider = std::make_shared<FixedProvider>("t"), .JSON = doc});
  EXPECT_EQ(plain.ProjectID(base::Background()), "from-doc");
  // The environment wins over the document when both name a quota project.
  EXPECT_EQ(plain.QuotaProjectID(base::Background()), "quota-from-env");

  Credentials given({.TokenProvider = std::make_shared<FixedProvider>("t"),
                     .JSON = doc,
                     .ProjectIDProvider = Property(""),
                     .QuotaProjectIDProvider = Property(base::Fail(broken))});
  EXPECT_EQ(given.ProjectID(base::Background()), "from-doc");
  // A failing provider ends the lookup, although the environment and the document could both have
  // answered.
  EXPECT_EQ(given.QuotaProjectID(base::Background()), base::Result<std::string>(base::Fail(broken)));

  Credentials own({.TokenProvider = std::make_shared<FixedProvider>("t"), .ProjectIDProvider = Property("own")});
  EXPECT_EQ(own.ProjectID(base::Background()), "own");
  EXPECT_FALSE(own.JSON());
}

TEST(Credentials, TokenComesFromTheCurrentProvider) {
  auto creds = NewCredentials({.TokenProvider = std::make_shared<FixedProvider>("first")});
  EXPECT_EQ(creds->Token(base::Background())->Value, "first");
  // The next call must use the new provider, so nothing obtained from the first may linger.
  creds->SetTokenProvider(std::make_shared<FixedProvider>("second"));
  EXPECT_EQ(creds->Token(base::Background())->Value, "second");
}

}  // namespace
}  // namespace cloud::auth
