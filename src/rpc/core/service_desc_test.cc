/*
 * Pins down how method paths are split, how security level texts become states, how presence bits
 * gate optional values, and how a service finds its schema. The descriptor tests fill public
 * fields first and then call Init(), which settles the security states from the texts. Later
 * changes go through the override or upgrade calls, and the tests read the results through
 * accessors.
 */
#include "rpc/core/service_desc.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"

namespace rpc {
namespace {

TEST(ParseMethodTest, SplitsAcceptedFormsAndRejectsOthers) {
  struct Case {
    std::string_view path;
    std::string service;
    std::string method;
  };
  // With a second slash the split falls there; without one it falls at the first dot, so "/a.b.c"
  // gives "a" and "b.c". A path without a leading slash, or with no separator after it, gives two
  // empty strings.
  const Case cases[] = {
      {"/pkg.Svc/Get", "pkg.Svc", "Get"},
      {"/Svc.Get", "Svc", "Get"},
      {"/a.b.c", "a", "b.c"},
      {"/ab/", "ab", ""},
      {"/a/", "", ""},
      {"Svc/Get", "", ""},
      {"/Svc", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [service, method] = ParseMethod(c.path);
    EXPECT_EQ(service, c.service) << c.path;
    EXPECT_EQ(method, c.method) << c.path;
    // The view variant must agree with ParseMethod on every row.
    auto [service_view, method_view] = ParseMethodView(c.path);
    EXPECT_EQ(service_view, c.service) << c.path;
    EXPECT_EQ(method_view, c.method) << c.path;
  }
}

TEST(MethodDescTest, SecurityStatesFromLevelTexts) {
  struct Case {
    std::string level;
    std::string server_required;
    SecState want;
    SecState want_server;
  };
  // Empty texts have different defaults: the method's own level reads as integrity, while the
  // level required of the server reads as the strongest.
  const Case cases[] = {
      {"", "", SecState::kIntegrity, SecState::kStrongPrivacyAndIntegrity},
      {"NONE", "INTEGRITY", SecState::kNone, SecState::kIntegrity},
      {"PRIVACY_AND_INTEGRITY", "NONE", SecState::kPrivacyAndIntegrity, SecState::kNone},
      {"STRONG_PRIVACY_AND_INTEGRITY", "PRIVACY_AND_INTEGRITY",
       SecState::kStrongPrivacyAndIntegrity, SecState::kPrivacyAndIntegrity},
  };
  for (const Case& c : cases) {
    MethodDesc m;
    m.method_name = "Get";
    m.security_level = c.level;
    m.server_required_security_level = c.server_required;
    m.Init();
    EXPECT_EQ(m.secState(), c.want) << c.level;
    EXPECT_EQ(m.serverRequiredSecState(), c.want_server) << c.server_required;
  }
}

// Level texts are case-sensitive, so "integrity" matches nothing and falls to the strictest state.
// The message joins method name and level without a separator, hence "Getintegrity", and carries
// the file that called Init().
TEST(MethodDescTest, UnknownLevelIsLoggedAndReadsAsTheStrongestLevel) {
  MethodDesc m;
  m.method_name = "Get";
  m.security_level = "integrity";
  base::testutil::LogCapture log;
  m.Init();
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0];
  EXPECT_EQ(line[0], 'E') << line;
  EXPECT_NE(line.find("service_desc_test.cc"), std::string::npos) << line;
  EXPECT_NE(line.find("] RPC: unknown security level at initialization: Getintegrity\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(m.secState(), SecState::kStrongPrivacyAndIntegrity);
}

// The second Init() must not read the changed text, so the state stays at NONE.
TEST(MethodDescTest, InitSettlesOnce) {
  MethodDesc m;
  m.security_level = "NONE";
  m.Init();
  m.security_level = "PRIVACY_AND_INTEGRITY";
  m.Init();
  EXPECT_EQ(m.secState(), SecState::kNone);
}

TEST(MethodDescTest, OverrideRefusedWhileNotAllowedAndUsedUp) {
  MethodDesc m;
  m.Init();
  base::testutil::LogCapture log;
  // The first call is refused with a warning and still uses up the one chance; the second is
  // silent, which is why exactly one line is captured.
  m.OverrideSecurityLevel("NONE");
  m.OverrideSecurityLevel("NONE");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0][0], 'W');
  EXPECT_NE(log.lines()[0].find("RPC: security level override was called but is not allowed"),
            std::string::npos)
      << log.lines()[0];
  EXPECT_EQ(m.secState(), SecState::kIntegrity);

  SetSecurityLevelOverridesAllowed(true);
  m.OverrideSecurityLevel("NONE");  // the guard was consumed by the refused call
  // The switch is not part of `m`, so it is put back for the tests that follow.
  SetSecurityLevelOverridesAllowed(false);
  EXPECT_EQ(m.secState(), SecState::kIntegrity);
}

TEST(MethodDescTest, UpgradeOnlyRaises) {
  MethodDesc m;
  m.Init();
  EXPECT_FALSE(m.upgradeSecState(SecState::kIntegrity));  // unset reads as INTEGRITY already
  EXPECT_TRUE(m.upgradeSecState(SecState::kPrivacyAndIntegrity));
  EXPECT_FALSE(m.upgradeSecState(SecState::kNone));
  EXPECT_EQ(m.secState(), SecState::kPrivacyAndIntegrity);
}

// Without its bit the deadline is still converted, 1.5 s to 1'500'000'000 ns, but paired with
// false. A deadline too large for nanoseconds saturates at the maximum.
TEST(MethodDescTest, FailFastAndTimeoutFollowPresenceBits) {
  MethodDesc m;
  m.fail_fast = true;
  m.deadline = 1.5;
  EXPECT_EQ(m.failFast(), FailFastOption::kUnset);
  EXPECT_EQ(m.timeout(), std::make_pair(std::chrono::nanoseconds(1'500'000'000), false));
  m.optional_fields = MethodDesc::kHasFailFast | MethodDesc::kHasDeadline;
  EXPECT_EQ(m.failFast(), FailFastOption::kOn);
  EXPECT_EQ(m.timeout(), std::make_pair(std::chrono::nanoseconds(1'500'000'000), true));
  m.fail_fast = false;
  EXPECT_EQ(m.failFast(), FailFastOption::kOff);
  m.deadline = 1e300;
  EXPECT_EQ(m.timeout().first, std::chrono::nanoseconds::max());
}

TEST(StreamDescTest, PresenceBitsDifferFromMethods) {
  StreamDesc s;
  s.fail_fast = true;
  s.deadline = 2;
  // Method bits set on a stream must leave both fields absent, since the two types number their
  // bits differently.
  s.optional_fields = MethodDesc::kHasFailFast | MethodDesc::kHasDeadline;
  EXPECT_EQ(s.failFast(), FailFastOption::kUnset);
  EXPECT_FALSE(s.timeout().second);
  s.optional_fields = StreamDesc::kHasFailFast | StreamDesc::kHasDeadline;
  EXPECT_EQ(s.failFast(), FailFastOption::kOn);
  EXPECT_EQ(s.timeout(), std::make_pair(std::chrono::nanoseconds(2'000'000'000), true));
}

TEST(SecStateTextTest, NamesAndEmptyBeyondTable) {
  EXPECT_EQ(SecStateText(SecState::kUnset), "");
  EXPECT_EQ(SecStateText(SecState::kStrongPrivacyAndIntegrity), "STRONG_PRIVACY_AND_INTEGRITY");
  EXPECT_EQ(SecStateText(static_cast<SecState>(5)), "");
}

TEST(ServiceDescTest, ProtoDescFindsRegisteredSchemaOrNamesTheService) {
  ServiceDesc desc;
  // The included descriptor.pb.h links this schema in, so it is registered without further set-up.
  desc.filename = "google/protobuf/descriptor.proto";
  desc.full_name = "pkg.Svc";
  auto found = desc.ProtoDesc();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ((*found)->package(), "google.protobuf");

  // The error names full_name, not the file that was looked up.
  desc.filename = "no/such/schema";
  auto missing = desc.ProtoDesc();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "rpc: could not find descriptor for pkg.Svc");
}

}  // namespace
}  // namespace rpc
