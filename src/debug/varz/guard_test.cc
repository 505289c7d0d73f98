/*
 * Tests the comma-separated name set and then the guard built on it, rule by rule. The guard tests
 * set real options in the process's registry, so they share a fixture that declares them first and
 * resets them afterwards. Each guard test switches on just what it needs, so that a refusal can be
 * traced to the rule under test.
 */
#include "debug/varz/guard.h"

#include <gtest/gtest.h>

#include "base/flag/flag.h"
#include "debug/varz/string_set.h"

namespace debug::varz {
namespace {

TEST(VarzStringSet, SplitsAtEveryCommaAndPrintsSorted) {
  // "a,,a" splits into "a", "" and "a"; the set keeps "" and "a", which print as ",a". The two
  // empty pieces of "," become one entry that prints as "".
  struct Case {
    std::string_view text, printed;
  } const cases[] = {
      {"", ""}, {"b,a", "a,b"}, {"a,,a", ",a"}, {"x", "x"}, {",", ""},
  };
  for (const Case& c : cases) {
    StringSet set;
    // An earlier value shows that Set replaces the contents and does not add to them.
    ASSERT_FALSE(set.Set("stale"));
    EXPECT_FALSE(set.Set(c.text));
    EXPECT_EQ(set.String(), c.printed) << c.text;
    EXPECT_FALSE(set.Contains("stale")) << c.text;
  }
  StringSet empty;
  ASSERT_FALSE(empty.Set(""));
  EXPECT_TRUE(empty.Empty());
  // Prints the same as the empty set but holds one empty name, a difference the guard's enabled
  // list depends on.
  StringSet commas;
  ASSERT_FALSE(commas.Set(","));
  EXPECT_FALSE(commas.Empty());
  EXPECT_TRUE(commas.Contains(""));
}

// Sets the guard options for one test and puts every one back to its default afterwards.
class VarzGuardTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture; the calls after the first do nothing.
  void SetUp() override { DeclareOptions(); }
  void TearDown() override {
    // A value left set would carry over into the next test in this process.
    for (const char* name : {"varz_can_set_cmdline_flags", "flagz_can_set_cmdline_flags",
                             "serverstatus_setflag_can_set_cmdline_flags"}) {
      EXPECT_FALSE(base::flag::Set(name, "false"));
    }
    EXPECT_FALSE(base::flag::Set("flagz_enabled_flags", ""));
    EXPECT_FALSE(base::flag::Set("flagz_disabled_flags", ""));
  }
  static void SetOption(std::string_view name, std::string_view value) {
    // A failed ASSERT returns from this helper only, so the calling test continues.
    ASSERT_FALSE(base::flag::Set(name, value)) << name;
  }
};

TEST_F(VarzGuardTest, WithEveryOptionAtItsDefaultNothingChanges) {
  for (int source : {kSourceVarz, kSourceFlagz, kSourceSetFlagRpc}) {
    EXPECT_FALSE(CanChangeFlag("x", source)) << source;
  }
}

TEST_F(VarzGuardTest, EachSourceHasItsOwnSwitch) {
  SetOption("flagz_can_set_cmdline_flags", "true");
  EXPECT_TRUE(CanChangeFlag("x", kSourceFlagz));
  EXPECT_FALSE(CanChangeFlag("x", kSourceVarz));
  EXPECT_FALSE(CanChangeFlag("x", kSourceSetFlagRpc));
  EXPECT_TRUE(CanChangeFlag("x", 7));  // no switch for other sources
}

TEST_F(VarzGuardTest, NeverChangedOptionsAreRefusedOnEverySource) {
  for (const char* name : {"varz_can_set_cmdline_flags", "flagz_can_set_cmdline_flags",
                           "serverstatus_setflag_can_set_cmdline_flags"}) {
    SetOption(name, "true");
  }
  // With the switches on and both names listed as enabled, only the fixed list can still refuse
  // flagfile and core_pattern; x shows that the other rules let a listed name through.
  SetOption("flagz_enabled_flags", "flagfile,core_pattern,x");
  for (int source : {kSourceVarz, kSourceFlagz, kSourceSetFlagRpc, 9}) {
    EXPECT_FALSE(CanChangeFlag("flagfile", source)) << source;
    EXPECT_FALSE(CanChangeFlag("core_pattern", source)) << source;
    // Refused by the fixed list before the enabled list, which does not name it, is read.
    EXPECT_FALSE(CanChangeFlag("userspace_coredumper_pattern", source)) << source;
    EXPECT_TRUE(CanChangeFlag("x", source)) << source;
  }
  EXPECT_FALSE(CanChangeFlag("zelrpc_xdsserver_address", kSourceFlagz));
  EXPECT_FALSE(CanChangeFlag("flagfil", kSourceFlagz));  // not listed in flagz_enabled_flags
}

TEST_F(VarzGuardTest, DisabledAndEnabledListsNarrowTheChanges) {
  SetOption("flagz_can_set_cmdline_flags", "true");
  // The rows cover "all" overriding an enabled name, a name on both lists being refused, an
  // unlisted name refused by a non-empty enabled list, and "allx" not being taken for "all".
  struct Case {
    std::string_view enabled, disabled, name;
    bool allowed;
  } const cases[] = {
      {"", "", "z", true},          {"", "all", "x", false},     {"x,y", "all", "x", false},
      {"", "y", "y", false},        {"", "y", "x", true},        {"x,y", "", "x", true},
      {"x,y", "", "y", true},       {"x,y", "", "z", false},     {"x,y", "x", "x", false},
      {"", "allx", "x", true},
  };
  for (const Case& c : cases) {
    // Both lists are set for every row, so no row depends on the one before.
    SetOption("flagz_enabled_flags", c.enabled);
    SetOption("flagz_disabled_flags", c.disabled);
    EXPECT_EQ(CanChangeFlag(c.name, kSourceFlagz), c.allowed)
        << "enabled=" << c.enabled << " disabled=" << c.disabled << " name=" << c.name;
  }
}

}  // namespace
}  // namespace debug::varz
