/*
 * Checks that a list of options becomes the expected DialSettings, both for the public With
 * functions and for the internaloption ones. Most tests build a list, pass it through ApplyOptions
 * and compare fields of the record. Two option kinds defined here show the ways to extend the
 * list: one carries data that is found again by dynamic_cast, the other overrides Apply to set the
 * logger that GetLogger looks for.
 */
#include "cloud/transport/option/option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/transport/hurm/internallog/internallog.h"
#include "cloud/transport/internal/grpc_dial.h"
#include "cloud/transport/option/internaloption/internaloption.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::transport::option {
namespace {

using ::cloud::testing::ScopedEnv;

TEST(ClientOptions, EmptyListGivesAZeroedValidRecord) {
  // GetUniverseDomain is compared with the default below, so a value in the environment of the
  // test run must not take part.
  ScopedEnv unset("HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt);
  internal::DialSettings s = ApplyOptions({});
  EXPECT_TRUE(s.Validate().ok());
  EXPECT_TRUE(s.GetScopes().empty());
  EXPECT_EQ(s.GetUniverseDomain(), s.GetDefaultUniverseDomain());
  EXPECT_FALSE(s.NoAuth || s.EnableJwtWithScope || s.EnableNewAuthLibrary || s.SkipValidation);
}

TEST(ClientOptions, AppliedInListOrder) {
  // Filled by the two dial callbacks through a reference capture, so it records when they run and
  // not when they are put in the list.
  std::vector<std::string> order;
  std::vector<std::string> scopes = {"a"};
  const std::vector<ClientOptionPtr> options = {
      WithEndpoint("first.example.test:443"),
      WithGRPCDialOption([&](internal::DialConfig& c) { order.push_back("one:" + c.target); }),
      WithScopes(scopes),
      nullptr,
      WithEndpoint("second.example.test:443"),
      WithGRPCDialOption([&](internal::DialConfig& c) {
        order.push_back("two");
        c.args.SetMaxReceiveMessageSize(2147483647);
      }),
  };
  scopes.push_back("b");  // the option kept its own copy

  // The null entry in the middle must be skipped without cutting the list short: the endpoint and
  // the dial option behind it still have to arrive.
  internal::DialSettings s = ApplyOptions(options);
  EXPECT_EQ(s.Endpoint, "second.example.test:443");
  EXPECT_EQ(s.Scopes, std::vector<std::string>{"a"});
  ASSERT_EQ(s.GRPCDialOpts.size(), 2u);
  internal::DialConfig config{.target = "kms.example.test:443", .credentials = nullptr, .args = {}};
  // Applying the options only collected the callbacks. This loop runs them, and the first one
  // appends "one:" and the config's target, giving "one:kms.example.test:443" before "two".
  for (const auto& dial_option : s.GRPCDialOpts) dial_option(config);
  EXPECT_EQ(order, (std::vector<std::string>{"one:kms.example.test:443", "two"}));

  // One option applied to two records gives both the same value.
  internal::DialSettings again = ApplyOptions(options);
  EXPECT_EQ(again.Scopes, s.Scopes);
  // Two and not four: the second record starts empty, so the dial options of the first do not pile
  // up in it.
  EXPECT_EQ(again.GRPCDialOpts.size(), 2u);
}

TEST(ClientOptions, EachKindWritesItsField) {
  // The two null pointers at the end have no expectation of their own below; they show that such
  // options can be applied without disturbing the other fields.
  const std::vector<ClientOptionPtr> options = {
      WithUserAgent("agent/1"),
      WithoutAuthentication(),
      internaloption::WithDefaultEndpoint("https://svc.example.test/"),
      internaloption::WithDefaultEndpointTemplate("https://svc.UNIVERSE_DOMAIN/"),
      internaloption::WithDefaultMTLSEndpoint("https://svc.mtls.example.test/"),
      internaloption::WithDefaultAudience("https://svc.example.test/"),
      internaloption::WithDefaultScopes({"s1", "s2"}),
      internaloption::WithDefaultUniverseDomain("example.test"),
      internaloption::EnableJwtWithScope(),
      internaloption::EnableNewAuthLibrary(),
      internaloption::SkipDialSettingsValidation(),
      internaloption::WithCredentials(nullptr),
      WithHTTPClient(nullptr),
  };
  internal::DialSettings s = ApplyOptions(options);
  EXPECT_EQ(s.UserAgent, "agent/1");
  EXPECT_TRUE(s.NoAuth);
  EXPECT_EQ(s.DefaultEndpoint, "https://svc.example.test/");
  EXPECT_EQ(s.DefaultEndpointTemplate, "https://svc.UNIVERSE_DOMAIN/");
  EXPECT_EQ(s.DefaultMTLSEndpoint, "https://svc.mtls.example.test/");
  EXPECT_EQ(s.DefaultAudience, "https://svc.example.test/");
  // The list holds no WithScopes, so GetScopes has only the default scopes to give.
  EXPECT_EQ(s.GetScopes(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(s.DefaultUniverseDomain, "example.test");
  EXPECT_TRUE(s.EnableJwtWithScope);
  EXPECT_TRUE(s.EnableNewAuthLibrary);
  EXPECT_TRUE(s.SkipValidation);
}

// A client library's own kind: it rides in the option list and leaves the record alone.
struct WithRetryBudget final : internaloption::EmbeddableAdapter {
  // The budget stays in the option object itself; DialSettings has no part in carrying it.
  explicit WithRetryBudget(int n) : budget(n) {}
  int budget;
};

TEST(ClientOptions, EmbeddedKindsAreFoundByTheirLibrary) {
  const std::vector<ClientOptionPtr> options = {WithEndpoint("e.example.test"),
                                                std::make_shared<const WithRetryBudget>(3)};
  internal::DialSettings s = ApplyOptions(options);
  EXPECT_EQ(s.Endpoint, "e.example.test");
  int found = 0;
  for (const auto& o : options) {
    // The cast gives null for other kinds, such as the endpoint option, so those are passed over.
    // With several matches the last one would win.
    if (const auto* r = dynamic_cast<const WithRetryBudget*>(o.get())) found = r->budget;
  }
  EXPECT_EQ(found, 3);
}

// A kind that sets the logger, as a further option kind may.
struct WithLogger final : ClientOption {
  explicit WithLogger(hurm::internallog::LoggerPtr l) : logger(std::move(l)) {}
  void Apply(internal::DialSettings& s) const override { s.Logger = logger; }
  hurm::internallog::LoggerPtr logger;
};

TEST(GetLogger, TheOptionsLoggerElseAFreshOneOnStandardError) {
  auto own = std::make_shared<const hurm::internallog::Logger>(hurm::internallog::NoOpHandler());
  const std::vector<ClientOptionPtr> with = {WithEndpoint("e"), std::make_shared<const WithLogger>(own)};
  // Compares pointers: the very logger object given in the option must come back, not an equal
  // one.
  EXPECT_EQ(internaloption::GetLogger(with), own);

  // The line written below is at debug level, so the level is lowered before the loggers are made.
  ScopedEnv level("HALVANE_SDK_GO_LOGGING_LEVEL", "debug");
  const std::vector<ClientOptionPtr> without = {WithEndpoint("e")};
  auto first = internaloption::GetLogger(without);
  auto second = internaloption::GetLogger(without);
  ASSERT_NE(first, nullptr);
  // Without a logger option each of the two calls makes its own object; no shared default is
  // handed out.
  EXPECT_NE(first, second);
  ::testing::internal::CaptureStderr();
  // The logger was made before the capture began, so the line is caught only because it goes to
  // the standard error stream in force at the time of writing.
  first->Debug(base::Background(), "options logger line");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"message\":\"options logger line\""), std::string::npos) << err;
}

}  // namespace
}  // namespace cloud::transport::option
