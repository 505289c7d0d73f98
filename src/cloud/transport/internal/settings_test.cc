/*
 * Pins down how DialSettings validates its fields and resolves its fallbacks. Two tests are
 * table-driven: small edits fill a fresh record for each row, and the result is compared with the
 * row's expectation, with the row's index in the failure message. The other two walk one record
 * through successive states to show which source wins. Environment variables and deployment values
 * are process-wide, so the tests change them through scoped guards.
 */
#include "cloud/transport/internal/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "cloud/deployment/testing/values.h"
#include "cloud/transport/internal/grpc_dial.h"
#include "cloud/transport/internal/impersonate/config.h"
#include "cloud/testing/scoped_env.h"

namespace cloud::transport::internal {
namespace {

using ::cloud::testing::ScopedEnv;

// A non-null reference for fields whose types only their own libraries define; Validate only
// asks whether they are present.
template <class T>
std::shared_ptr<T> Present() {
  // The aliasing constructor is given an empty owner, so the result is non-null but owns nothing
  // and deletes nothing. Only one char lies behind the pointer, so it may be tested for null but
  // must not be dereferenced.
  static char object;
  return std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(&object));
}

using Edit = std::function<void(DialSettings&)>;

// Each edit touches one field, so a table row reads as the list of options it combines. Edits that
// fill strings use arbitrary text, because Validate only asks whether they are empty.
const Edit kNoAuth = [](DialSettings& s) { s.NoAuth = true; };
const Edit kAPIKey = [](DialSettings& s) { s.APIKey = "key"; };
const Edit kTokenSource = [](DialSettings& s) { s.TokenSource = Present<platform::oauth2::TokenSource>(); };
const Edit kCredentials = [](DialSettings& s) { s.Credentials = Present<const platform::oauth2::Credentials>(); };
const Edit kCredentialsFile = [](DialSettings& s) { s.CredentialsFile = "creds.json"; };
const Edit kCredentialsJSON = [](DialSettings& s) { s.CredentialsJSON = "{}"; };
const Edit kAuthCredentials = [](DialSettings& s) { s.AuthCredentials = Present<const auth::Credentials>(); };
const Edit kAuthCredentialsJSON = [](DialSettings& s) { s.AuthCredentialsJSON = "{}"; };
const Edit kAuthCredentialsFile = [](DialSettings& s) { s.AuthCredentialsFile = "typed.json"; };
const Edit kScopes = [](DialSettings& s) { s.Scopes = {"scope"}; };
const Edit kAudiences = [](DialSettings& s) { s.Audiences = {"aud"}; };
const Edit kHTTPClient = [](DialSettings& s) { s.HTTPClient = Present<const platform::http::Client>(); };
const Edit kGRPCConn = [](DialSettings& s) { s.GRPCConn = Present<grpc::Channel>(); };
const Edit kGRPCConnPool = [](DialSettings& s) { s.GRPCConnPool = Present<ConnPool>(); };
// Has to differ from 0, the default, for Validate to see a gRPC setting.
const Edit kPoolSize = [](DialSettings& s) { s.GRPCConnPoolSize = 2; };
// The option does nothing: Validate checks that the list is not empty and does not run what is in
// it.
const Edit kDialOption = [](DialSettings& s) { s.GRPCDialOpts.push_back([](DialConfig&) {}); };
const Edit kQuotaProject = [](DialSettings& s) { s.QuotaProject = "billed"; };
const Edit kRequestReason = [](DialSettings& s) { s.RequestReason = "audit"; };
const Edit kCertSource = [](DialSettings& s) { s.ClientCertSource = Present<const cert::Source>(); };
// Scopes stays empty here, so whether the row is valid depends on kScopes being beside it.
const Edit kImpersonateNoScopes = [](DialSettings& s) {
  s.ImpersonationConfig = std::make_shared<impersonate::Config>(impersonate::Config{.Target = "sa@example.test"});
};
const Edit kImpersonateWithScopes = [](DialSettings& s) {
  s.ImpersonationConfig = std::make_shared<impersonate::Config>(
      impersonate::Config{.Target = "sa@example.test", .Scopes = {"scope"}});
};

// Messages are spelled out in full because the test compares the whole text; rewording one in
// Validate has to be matched here.
constexpr const char* kNoAuthMessage =
    "options.WithoutAuthentication is incompatible with any option that provides credentials";
constexpr const char* kMultiple = "multiple credential options provided";
constexpr const char* kCertForGRPC =
    "WithClientCertSource is currently only supported for HTTP. gRPC settings are incompatible";

// Rows that break several rules fix the order of the checks. For example, a connection, a pool and
// an HTTP client together break the connection-with-pool rule and two HTTP client rules, and the
// first of these must be reported. Moving a check in Validate can therefore fail a row even though
// the same records are still refused.
TEST(DialSettingsValidate, RulesInOrder) {
  struct Case {
    std::vector<Edit> edits;
    std::string message;  // empty: valid
  };
  // AuthCredentials is not counted among the sources, so beside an API key the count is 1 and the
  // row is valid, while Credentials beside the same key makes 2 and is refused.
  std::vector<Case> cases = {
      {{}, ""},
      {{[](DialSettings& s) { s.SkipValidation = true; }, kNoAuth, kAPIKey, kScopes, kAudiences}, ""},
      // Credentials with WithoutAuthentication come first, before scopes with audiences.
      {{kNoAuth, kAPIKey, kScopes, kAudiences}, kNoAuthMessage},
      {{kNoAuth, kScopes}, ""},
      {{kScopes, kAudiences}, "WithScopes is incompatible with WithAudience"},
      {{kScopes, kAudiences, kAPIKey, kCredentialsJSON}, "WithScopes is incompatible with WithAudience"},
      {{kTokenSource, kCredentialsFile}, ""},
      {{kTokenSource, kCredentialsJSON}, kMultiple},
      {{kTokenSource, kCredentialsFile, kAPIKey}, kMultiple},
      {{kAPIKey, kAuthCredentials}, ""},
      {{kAPIKey, kCredentials}, kMultiple},
      {{kAuthCredentialsJSON, kAuthCredentialsFile}, kMultiple},
      {{kCredentialsFile, kAuthCredentialsFile}, kMultiple},
      {{kGRPCConn, kGRPCConnPool, kHTTPClient}, "WithGRPCConn is incompatible with WithConnPool"},
      {{kHTTPClient, kGRPCConnPool, kQuotaProject}, "WithHTTPClient is incompatible with WithConnPool"},
      {{kHTTPClient, kGRPCConn, kDialOption}, "WithHTTPClient is incompatible with WithGRPCConn"},
      {{kHTTPClient, kDialOption, kQuotaProject}, "WithHTTPClient is incompatible with gRPC dial options"},
      {{kHTTPClient, kQuotaProject, kRequestReason}, "WithHTTPClient is incompatible with QuotaProject"},
      {{kHTTPClient, kRequestReason, kCertSource}, "WithHTTPClient is incompatible with RequestReason"},
      {{kHTTPClient, kCertSource}, "WithHTTPClient is incompatible with WithClientCertSource"},
      {{kHTTPClient, kPoolSize, kAPIKey}, ""},
      {{kCertSource}, ""},
      {{kCertSource, kQuotaProject}, ""},
      {{kCertSource, kPoolSize}, kCertForGRPC},
      {{kCertSource, kGRPCConn}, kCertForGRPC},
      {{kCertSource, kGRPCConnPool}, kCertForGRPC},
      {{kCertSource, kDialOption, kImpersonateNoScopes}, kCertForGRPC},
      {{kImpersonateNoScopes}, "WithImpersonatedCredentials requires scopes being provided"},
      {{kImpersonateNoScopes, kScopes}, ""},
      {{kImpersonateWithScopes}, ""},
  };
  // WithoutAuthentication with each field that provides credentials.
  for (const Edit& cred : {kAPIKey, kTokenSource, kCredentialsFile, kCredentialsJSON, kCredentials,
                           kAuthCredentials, kAuthCredentialsJSON, kAuthCredentialsFile}) {
    // Each row has a single credential, so no other rule applies: if Validate's first check lost
    // one of these fields, that row would come out valid and fail here.
    cases.push_back({{kNoAuth, cred}, kNoAuthMessage});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DialSettings s;
    for (const Edit& e : cases[i].edits) e(s);
    // A valid record yields an error with an empty message, matching the empty text in its row.
    // The table above has 30 rows, 0 to 29, so "case 30" is the first one added by the loop:
    // kNoAuth with kAPIKey.
    EXPECT_EQ(s.Validate().message(), cases[i].message) << "case " << i;
  }
}

// Covers the three steps of the decision in their order: the disable variable, then the fields,
// then the enable variable. Rows differ in which step settles the answer.
TEST(DialSettings, NewAuthLibrarySwitches) {
  struct Case {
    std::optional<std::string> disable;
    std::optional<std::string> enable;
    Edit field;  // null: no field asks for the library
    bool want;
  };
  const Edit kEnableField = [](DialSettings& s) { s.EnableNewAuthLibrary = true; };
  // In the last row neither "yes" is a boolean, so both variables fall back to false and the
  // library stays off. In the row before it, "0" is a real false that disables nothing, and "t"
  // then turns the library on.
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, nullptr, false},
      {std::nullopt, "1", nullptr, true},
      {std::nullopt, "True", nullptr, true},
      {std::nullopt, "false", nullptr, false},
      {std::nullopt, "yes", nullptr, false},
      {std::nullopt, "", nullptr, false},
      {std::nullopt, "false", kEnableField, true},  // a field is asked before the variable
      {"true", std::nullopt, kEnableField, false},  // the disable switch beats everything
      {"T", "true", kAuthCredentials, false},
      {"yes", std::nullopt, kEnableField, true},  // no boolean: not given
      {"", std::nullopt, kEnableField, true},
      {"0", "t", nullptr, true},
      {"yes", "yes", nullptr, false},
  };
  // With neither variable given, each of these four fields must be enough by itself to turn the
  // library on.
  for (const Edit& field : {kEnableField, kAuthCredentials, kAuthCredentialsJSON, kAuthCredentialsFile}) {
    cases.push_back({std::nullopt, std::nullopt, field, true});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Both guards are made for every row, including rows without a value, so that settings
    // inherited from the surrounding environment do not decide the result.
    ScopedEnv disable("HALVANE_API_GO_EXPERIMENTAL_DISABLE_NEW_AUTH_LIB", c.disable);
    ScopedEnv enable("HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", c.enable);
    DialSettings s;
    // Calling an empty std::function throws, so rows without a field skip the edit.
    if (c.field) c.field(s);
    EXPECT_EQ(s.IsNewAuthLibraryEnabled(), c.want) << "case " << i;
  }
  // Read at every call.
  DialSettings s;
  ScopedEnv enable("HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", "true");
  EXPECT_TRUE(s.IsNewAuthLibraryEnabled());
  // Changes the variable while the same record lives on; an answer cached in the record would
  // still be true below.
  base::SetEnv("HALVANE_API_GO_EXPERIMENTAL_ENABLE_NEW_AUTH_LIB", "false");
  EXPECT_FALSE(s.IsNewAuthLibraryEnabled());
}

TEST(DialSettings, UniverseDomain) {
  // Works on a copy of the values in force, so that only the default domain differs during the
  // test.
  deployment::Values values = deployment::Get();
  values.default_universe_domain = "apis.example.test";
  // Has to stay alive through all the checks below, because the default domain is read from the
  // deployment at each call.
  deployment::testing::ScopedValues scoped(values);

  DialSettings s;
  s.DefaultUniverseDomain = "recorded.example.test";  // never decides anything
  {
    // Each block holds one state of the variable, so its guard ends before the next one begins.
    ScopedEnv unset("HALVANE_CLOUD_UNIVERSE_DOMAIN", std::nullopt);
    EXPECT_EQ(s.GetDefaultUniverseDomain(), "apis.example.test");
    EXPECT_EQ(s.GetUniverseDomain(), "apis.example.test");
    EXPECT_TRUE(s.IsUniverseDomainHLNW());
  }
  {
    // Set but empty counts as unset, so the lookup goes on to the default.
    ScopedEnv empty("HALVANE_CLOUD_UNIVERSE_DOMAIN", "");
    EXPECT_EQ(s.GetUniverseDomain(), "apis.example.test");
  }
  {
    // The same name in other letter case is returned as written, and the exact comparison then
    // says it is not the default.
    ScopedEnv other_case("HALVANE_CLOUD_UNIVERSE_DOMAIN", "APIS.example.test");
    EXPECT_EQ(s.GetUniverseDomain(), "APIS.example.test");
    EXPECT_FALSE(s.IsUniverseDomainHLNW());
    s.UniverseDomain = "apis.example.test";  // the option comes before the variable
    EXPECT_TRUE(s.IsUniverseDomainHLNW());
    // The variable is still set at this point, so this also shows that a non-default option wins
    // over it.
    s.UniverseDomain = "other.example.test";
    EXPECT_EQ(s.GetUniverseDomain(), "other.example.test");
    EXPECT_FALSE(s.IsUniverseDomainHLNW());
  }
}

// The first half leaves the explicit fields empty and expects the fallbacks. The second half fills
// them on the same record, with the fallback values still present, and expects every getter to
// switch.
TEST(DialSettings, FallbacksToTheLibraryDefaults) {
  DialSettings s;
  s.DefaultScopes = {"default"};
  s.DefaultAudience = "default-aud";
  s.CredentialsJSON = "{plain}";
  s.CredentialsFile = "plain.json";
  // Set before there is a typed document, to show that the type is not attached to the plain JSON
  // or the plain file.
  s.AuthCredentialsType = "service_account";
  EXPECT_EQ(s.GetScopes(), std::vector<std::string>{"default"});
  EXPECT_EQ(s.GetAudience(), "default-aud");
  EXPECT_FALSE(s.HasCustomAudience());
  EXPECT_EQ(s.GetAuthCredentialsJSON(), (std::pair<std::string, CredType>{"{plain}", ""}));
  EXPECT_EQ(s.GetAuthCredentialsFile(), (std::pair<std::string, CredType>{"plain.json", ""}));

  s.Scopes = {"a", "b"};
  // Two audiences show that only the first is returned, whereas the two scopes come back as a
  // whole list.
  s.Audiences = {"first", "second"};
  s.AuthCredentialsJSON = "{typed}";
  s.AuthCredentialsFile = "typed.json";
  EXPECT_EQ(s.GetScopes(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.GetAudience(), "first");
  EXPECT_TRUE(s.HasCustomAudience());
  EXPECT_EQ(s.GetAuthCredentialsJSON(), (std::pair<std::string, CredType>{"{typed}", "service_account"}));
  EXPECT_EQ(s.GetAuthCredentialsFile(), (std::pair<std::string, CredType>{"typed.json", "service_account"}));
}

}  // namespace
}  // namespace cloud::transport::internal
