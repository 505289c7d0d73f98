/*
 * Checks pattern precedence, cache invalidation, parsing and backtrace locations. The settings are
 * process-wide, so the fixture resets them after each test. Rules goes through real V call sites,
 * whose file names come from the compiler, while the cache test passes file names straight to
 * VerboseAt. The parsing tests also read the settings back after a refused text to show that the
 * old ones survive.
 */
#include "base/log/verbosity.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log/testdata/vsites/sites.h"

namespace base {
namespace {

class VerbosityTest : public ::testing::Test {
 protected:
  // An Error tests false when there is none, so EXPECT_FALSE here expects success.
  void TearDown() override {
    EXPECT_FALSE(log::SetVModule(""));
    log::SetGlobalVerbosity(0);
    EXPECT_FALSE(log::SetBacktraceAt(""));
  }
};

// V itself, called from source files named server.cc, client.cc, serve.cc and network.h (whose
// module paths are halvane3/base/log/testdata/vsites/<name>).
TEST_F(VerbosityTest, Rules) {
  using Site = bool (*)(log::Level);
  // Each pointer leads to a V call compiled under a different file name.
  const Site server = &log::vsites::FromServer, client = &log::vsites::FromClient, serve = &log::vsites::FromServe,
             network = &log::vsites::FromNetwork;
  struct Case {
    log::Level v;
    const char* vmodule;
    Site site;
    log::Level level;
    bool want;
  } cases[] = {
      {0, "", server, 0, true},
      {0, "", server, 1, false},
      {1, "server=3", server, 2, true},
      {1, "server=3", client, 2, false},
      {1, "server=3", client, 1, true},
      // The first matching pattern wins.
      {0, "ser*=1,server=3", server, 2, false},
      {0, "ser*=1,server=3", server, 1, true},
      // A pattern may lower a file below the global level.
      {3, "server=0", server, 1, false},
      // "?" is one byte; "[" only matches itself.
      {0, "serve?=2", server, 2, true},
      {0, "serve?=2", serve, 2, false},
      {0, "serv[e]r=2", server, 2, false},
      // Patterns with "/" match the whole module path, and "*" crosses "/".
      {0, "halvane3/base/*=4", server, 4, true},
      {0, "halvane3/rpc/*=4", server, 4, false},
      {0, "halvane3/base/log/testdata/vsites/server=2", server, 2, true},
      {0, "vsites/server=2", server, 2, false},
      // A header's call site is matched by the header's name.
      {0, "net*=2", network, 2, true},
      {0, "*=5", client, 5, true},
      {0, "*=5", client, 6, false},
  };
  // Both setters run for each row, so no answer cached by an earlier row survives.
  for (const Case& c : cases) {
    log::SetGlobalVerbosity(c.v);
    ASSERT_TRUE(log::SetVModule(c.vmodule).ok()) << c.vmodule;
    EXPECT_EQ(c.site(c.level), c.want) << c.v << " " << c.vmodule << " " << c.level;
  }
  // With patterns set, a location without a file answers false.
  ASSERT_TRUE(log::SetVModule("*=9").ok());
  // Even "*=9" does not help: the empty name is turned away before any pattern is tried.
  EXPECT_FALSE(log::internal::VerboseAt("", 0));
}

// client.cc matches no pattern at first and so follows the global level: 2 is refused at level 1
// and allowed at level 2. Then "client=0" takes precedence and refuses even 1, although the global
// level is still 2.
TEST_F(VerbosityTest, ChangesReachCallSitesAlreadyEvaluated) {
  ASSERT_TRUE(log::SetVModule("server=3").ok());
  log::SetGlobalVerbosity(1);
  EXPECT_FALSE(log::internal::VerboseAt("src/rpc/client.cc", 2));
  log::SetGlobalVerbosity(2);
  EXPECT_TRUE(log::internal::VerboseAt("src/rpc/client.cc", 2));
  ASSERT_TRUE(log::SetVModule("client=0").ok());
  EXPECT_FALSE(log::internal::VerboseAt("src/rpc/client.cc", 1));
  // Removing the patterns leaves the global level of 2 in place, and VerbosityEnabled now answers
  // from the atomic word alone.
  ASSERT_TRUE(log::SetVModule("").ok());
  EXPECT_TRUE(log::VerbosityEnabled(std::source_location::current(), 2));
  EXPECT_FALSE(log::VerbosityEnabled(std::source_location::current(), 3));
}

TEST_F(VerbosityTest, VModuleParsing) {
  // Empty parts between and after commas are dropped, so the text read back is shorter than the
  // text set.
  ASSERT_TRUE(log::SetVModule("a=1,,b=-2,").ok());
  EXPECT_EQ(log::VModuleString(), "a=1,b=-2");
  // "a=1,b" fails only at its second part, after the first has parsed, which shows that nothing is
  // stored until the whole text is accepted.
  for (const char* bad : {"a", "=1", "a=", "a=x", "a=1=2", "a=1,b", "a=0x1"}) {
    EXPECT_EQ(log::SetVModule(bad).message(), "syntax error: expect comma-separated list of filename=N") << bad;
    EXPECT_EQ(log::VModuleString(), "a=1,b=-2") << bad;
  }
  // Commas alone are valid and clear the patterns, as the empty text does.
  ASSERT_TRUE(log::SetVModule(",,").ok());
  EXPECT_EQ(log::VModuleString(), "");
}

// The smallest 32-bit value is accepted, while 2147483648, one above the largest, is out of range.
TEST_F(VerbosityTest, ParseLevel) {
  EXPECT_EQ(log::ParseLevel("+7").value(), 7);
  EXPECT_EQ(log::ParseLevel("-2147483648").value(), -2147483648LL);
  EXPECT_EQ(log::ParseLevel("x").error().message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(log::ParseLevel("2147483648").error().message(),
            "strconv.ParseInt: parsing \"2147483648\": value out of range");
}

TEST_F(VerbosityTest, BacktraceLocations) {
  ASSERT_TRUE(log::SetBacktraceAt("server.cc:12,,client.h:7").ok());
  EXPECT_EQ(log::BacktraceAtString(), "server.cc:12,client.h:7");
  // Directories are ignored, so both server.cc paths match; the line and the extension must still
  // agree.
  EXPECT_TRUE(log::AtBacktraceLocation("src/rpc/server.cc", 12));
  EXPECT_TRUE(log::AtBacktraceLocation("other/dir/server.cc", 12));
  EXPECT_TRUE(log::AtBacktraceLocation("client.h", 7));
  EXPECT_FALSE(log::AtBacktraceLocation("src/rpc/server.cc", 13));
  EXPECT_FALSE(log::AtBacktraceLocation("src/rpc/server.h", 12));

  EXPECT_EQ(log::SetBacktraceAt("server:12").message(), "syntax error: expect file.cc:234");
  EXPECT_EQ(log::SetBacktraceAt("server.cc:x").message(), "syntax error: expect file.cc:234");
  EXPECT_EQ(log::SetBacktraceAt("a.cc:1:2").message(), "syntax error: expect file.cc:234");
  // The valid first part is discarded along with the negative one, as the final read-back
  // confirms.
  EXPECT_EQ(log::SetBacktraceAt("ok.cc:1,server.cc:-3").message(), "negative value for line");
  EXPECT_EQ(log::BacktraceAtString(), "server.cc:12,client.h:7");
}

// The empty-text rows depend on trailing stars being skipped after the text ends. "a*b" fails on
// "a/x/bc" because the last star runs on past "b" and finds no other.
TEST(WildcardTest, Match) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      {"*", "", true},        {"**", "", true},         {"?", "", false},       {"a*b", "a/x/b", true},
      {"a*b", "a/x/bc", false}, {"a?c", "abc", true},   {"a?c", "ac", false},   {"[a]", "[a]", true},
      {"[a]", "a", false},    {"a\\b", "a\\b", true},   {"*x*y", "zxzzy", true}, {"*x*y", "zxzz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(log::WildcardMatch(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace base
