/*
 * Runs the helpers on literal names and compares the results with literal strings, so each row
 * doubles as a worked example of the naming rules. It goes from ImportPath and FunctionName, which
 * take whole names, to the single demanglers and the suffix test. The cases share no state and can
 * run in any order.
 */
#include "base/importpath/importpath.h"

#include <gtest/gtest.h>

namespace base::importpath {
namespace {

// In the slash-separated rows the cut falls at the last dot unless the tail marks a package
// initialiser: "a/b/pkg.init.0" loses all of ".init.0", while "a/b/pkg.init.func1" loses only
// ".func1".
TEST(ImportPath, StandardNames) {
  struct Case {
    std::string_view function, package;
  } cases[] = {
      {"a/b/pkg.init", "a/b/pkg"},
      {"a/b/pkg.init.0", "a/b/pkg"},
      {"a/b/pkg.init\u00B712", "a/b/pkg"},
      {"a/b/pkg.init.ializers", "a/b/pkg"},
      {"a/b/pkg.Func", "a/b/pkg"},
      {"a/b/pkg.(*T).M", "a/b/pkg.(*T)"},
      {"a/b/pkg.init.func1", "a/b/pkg.init"},
      {"a/b/pkg.initFoo", "a/b/pkg"},
      {"main.init.0", "main"},
      {"main.main", "main"},
      {"main.main.func1", "main.main"},
      {"nodot", "???"},
      {"", "???"},
      {"halvane3_1base_1log.init", "halvane3/base/log"},
      {"halvane3..z2fbase..z2flog.init", "halvane3/base/log"},
      {"halvane3_base_log", "halvane3/base/log"},
      {kMainInitName, "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportPath(c.function), c.package) << c.function;
}

TEST(FunctionName, DemanglesAndFoldsDots) {
  EXPECT_EQ(FunctionName("a/b/pkg.init.0"), "a/b/pkg.init.0");
  EXPECT_EQ(FunctionName("halvane3_1base_1log.init"), "halvane3/base/log.init");
  EXPECT_EQ(FunctionName("halvane3..z2fbase..z2flog..init"), "halvane3/base/log.init");
  // Pairs of dots fold from left to right and the result is not folded again, so three dots become
  // one folded dot plus the one left over.
  EXPECT_EQ(FunctionName("pkg..x...y"), "pkg.x..y");
  EXPECT_EQ(FunctionName(kMainInitName), "main");
  EXPECT_EQ(FunctionName(""), "???");
}

TEST(Demangle, Versions) {
  EXPECT_TRUE(HasMangledPackagePath("halvane3_1base"));
  EXPECT_TRUE(HasMangledPackagePath("halvane3..z2fbase"));
  EXPECT_TRUE(HasMangledPackagePath("halvane3_base"));
  EXPECT_FALSE(HasMangledPackagePath("halvane3/base"));
  EXPECT_TRUE(IsMangledPath("foo..import"));

  EXPECT_EQ(V3Demangle("halvane3_1base_1log"), "halvane3/base/log");
  EXPECT_EQ(V3Demangle("halvane3_1a_0b_2_3_4_5_6_7_8_9_a_b_c__"), "halvane3/a.b*,{}[]()\" ;_");
  EXPECT_EQ(V3Demangle("halvane3_1x_x41_u00e9_U0001F600"), "halvane3/xA\u00e9\U0001F600");
  EXPECT_EQ(V3Demangle("halvane3_1x_xzz"), "halvane3_1x_xzz");
  EXPECT_EQ(V3Demangle("halvane3_1x_"), "halvane3_1x_");
  EXPECT_EQ(V3Demangle("halvane3_1x_q"), "halvane3_1x_q");
  EXPECT_EQ(V3Demangle("halvane3_1x_x4"), "halvane3_1x_x4");
  EXPECT_EQ(V3Demangle("nounderscore"), "nounderscore");
  // D800 is a lone surrogate: the escape is well formed but names no character, so U+FFFD takes
  // its place.
  EXPECT_EQ(V3Demangle("a_uD800"), "a\uFFFD");

  EXPECT_EQ(V2Demangle("halvane3..z2fbase..z2flog"), "halvane3/base/log");
  EXPECT_EQ(V2Demangle("a..u00e9b"), "a\u00e9b");
  EXPECT_EQ(V2Demangle("a..zzz"), "a..zzz");
  // Unlike version 3, an escape that yields U+FFFD leaves the whole name unchanged, although its
  // four hex digits are valid.
  EXPECT_EQ(V2Demangle("a..ufffd"), "a..ufffd");
  EXPECT_EQ(V2Demangle("a..z4"), "a..z4");
  EXPECT_EQ(V2Demangle("\xE9"), "\u00e9");

  EXPECT_EQ(V1Demangle("halvane3_base_log"), "halvane3/base/log");
  // This name also starts with the version 1 prefix "halvane3_"; choosing version 1 would give
  // "halvane3/1base".
  EXPECT_EQ(DemanglePackagePath("halvane3_1base"), "halvane3/base");
  EXPECT_EQ(DemanglePackagePath("halvane3..z2fbase"), "halvane3/base");
  EXPECT_EQ(DemanglePackagePath("halvane3_base"), "halvane3/base");
}

TEST(IsInitFunction, Suffixes) {
  auto check = [](std::string_view name) { return IsInitFunction(name, name.rfind(".init")); };
  EXPECT_TRUE(check("p.init"));
  EXPECT_TRUE(check("p.init.ializers"));
  EXPECT_TRUE(check("p.init.12"));
  // The separator alone is enough; zero digits may follow it.
  EXPECT_TRUE(check("p.init."));
  EXPECT_TRUE(check("p.init\u00B7\u0663"));  // Arabic-Indic digit three
  EXPECT_FALSE(check("p.init.func1"));
  EXPECT_FALSE(check("p.init.x"));
  EXPECT_FALSE(check("p.initx"));
}

}  // namespace
}  // namespace base::importpath
