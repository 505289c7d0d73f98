/*
 * Checks the limits in three layers: the parser alone, the option value around it, and
 * LimitConfig, which merges options with overrides. Each case builds its own value or config, so
 * the process-wide Config() and its option are untouched.
 */
#include "rpc/observability/policy/userconnectionlimitconfig/userconnectionlimitconfig.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"

namespace rpc::observability::policy::userconnectionlimitconfig {
namespace {

// The error texts are compared whole, so a change of wording in ParseLimitMap or in the number
// parser it wraps shows up here.
TEST(UserConnectionLimitTest, ParsesPairsAndRefusesBadOnes) {
  const struct {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {"", ""},
      {"alice:10,-:100", ""},
      {"a:-1", ""},
      {"a:1,a:2", "duplicate user \"a\""},
      {"alice", "invalid format for \"alice\", expected \"user:limit\""},
      {"a:1:2", "invalid format for \"a:1:2\", expected \"user:limit\""},
      {"a:1,", "invalid format for \"\", expected \"user:limit\""},
      {":5", "empty user for \":5\", expected \"user:limit\""},
      {"a:ten", "invalid limit \"ten\": strconv.ParseInt: parsing \"ten\": invalid syntax"},
      {"a:3000000000", "invalid limit \"3000000000\": strconv.ParseInt: parsing \"3000000000\": value out of range"},
      {"a:0x10", "invalid limit \"0x10\": strconv.ParseInt: parsing \"0x10\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto got = ParseLimitMap(c.text);
    EXPECT_EQ(got ? "" : got.error().message(), c.error) << c.text;
  }
  // The wrapped cause must stay reachable through the outer error, not just appear in its text.
  EXPECT_TRUE(base::Is(ParseLimitMap("a:ten").error(), base::kErrSyntax));
}

TEST(UserConnectionLimitTest, AValueKeepsItsMapOnARefusalAndPrintsSorted) {
  LimitMapValue v;
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here means the text was
  // accepted.
  EXPECT_FALSE(v.Set("b:2,a:1"));
  EXPECT_EQ(v.String(), "a:1,b:2");
  EXPECT_TRUE(v.Set("a:1,a:2"));
  EXPECT_EQ(v.String(), "a:1,b:2");
  // An empty text is a valid value with no pairs, so unlike the refusal above it clears the map.
  EXPECT_FALSE(v.Set(""));
  EXPECT_EQ(v.String(), "");
}

TEST(UserConnectionLimitTest, TheDefaultComesFromTheAnyUserPair) {
  LimitConfig config;
  ASSERT_FALSE(config.flag_limits().Set("alice:10,-:100"));
  // Setting the option alone changes nothing that readers see; InitConfig has to run first.
  EXPECT_TRUE(config.UserLimits()->empty());
  EXPECT_EQ(config.DefaultLimit(), -1);
  config.InitConfig();
  EXPECT_EQ(config.DefaultLimit(), 100);
  // The "-" pair stays in the effective map as well as becoming the default.
  EXPECT_EQ(*config.UserLimits(), (LimitMap{{"alice", 10}, {"-", 100}}));
}

// An override equal to the limit is refused like a higher one, since only a strictly lower value
// counts.
TEST(UserConnectionLimitTest, OverridesMayOnlyLowerALimit) {
  const struct {
    const char* flags;
    LimitMap overrides;
    LimitMap want;
    std::vector<std::string> warnings;
  } cases[] = {
      {"alice:10", {{"alice", 5}}, {{"alice", 5}}, {}},
      {"alice:10", {{"alice", 10}}, {{"alice", 10}},
       {"Ignored override limit(alice:10): the override limits can only lower the limit."}},
      {"alice:10", {{"alice", 20}}, {{"alice", 10}},
       {"Ignored override limit(alice:20): the override limits can only lower the limit."}},
      {"", {{"bob", 0}, {"carol", 7}}, {{"bob", 0}, {"carol", 7}}, {}},  // no limit, default -1
      {"-:50", {{"bob", 60}, {"carol", 40}}, {{"-", 50}, {"carol", 40}},
       {"Ignored override limit(bob:60): the override limits can only lower the limit."}},
      {"alice:-1", {{"alice", 1000}}, {{"alice", 1000}}, {}},
      {"", {{"-", 1}, {"dave", -2}}, {},
       {"Override for \"-\" is not allowed.", "Override for limit(-2) < 0 is not allowed."}},
  };
  for (const auto& c : cases) {
    LimitConfig config;
    ASSERT_FALSE(config.flag_limits().Set(c.flags));
    config.SetOverrideLimitsForTest(c.overrides);
    // Capture starts after the option is set and before InitConfig, where the rebuild logs its
    // refusals.
    base::testutil::LogCapture log;
    config.InitConfig();
    EXPECT_EQ(*config.UserLimits(), c.want) << c.flags;
    const auto lines = log.lines();
    // The count must match exactly, so an unexpected warning fails too. Warnings come in the map's
    // user order: "-" before "dave".
    ASSERT_EQ(lines.size(), c.warnings.size()) << c.flags;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i][0], 'W') << lines[i];
      // The message is searched for behind the "] " that ends the log line's prefix, because the
      // prefix itself varies.
      EXPECT_NE(lines[i].find("] " + c.warnings[i]), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
}  // namespace rpc::observability::policy::userconnectionlimitconfig
