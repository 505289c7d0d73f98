/*
 * Exercises FlagSet through its public interface: declaring, looking up, setting from text,
 * visiting, parsing and the fatal paths. The fixture gives each test a fresh set that returns its
 * errors and writes into a string stream, so both the returned error and the printed text can be
 * compared. Options are declared through Declare, which hands back the cell behind the option;
 * tests read the stored value there, apart from its text form. Paths that end the process run as
 * exit tests.
 */
#include "base/flag/flagset.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "base/flag/kinds.h"

namespace base::flag {
namespace {

// The import path is the declarer up to its last dot, "halvane3/base/lib" here and "main" for
// kMain.
constexpr std::string_view kLib = "halvane3/base/lib.init";
constexpr std::string_view kMain = "main.init";

// A set that returns its errors, with its output captured.
class FlagSetTest : public ::testing::Test {
 protected:
  FlagSetTest() : set_("prog", ErrorHandling::kContinueOnError) { set_.SetOutput(&out_); }

  // Builds a V from `args` and declares it. The value owns its cell when made from an initial
  // value, and the set keeps the value alive, so the returned pointer is good for as long as set_
  // is.
  template <class V, class... Args>
  auto* Declare(std::string_view declarer, std::string_view name, Args&&... args) {
    auto value = std::make_shared<V>(std::forward<Args>(args)...);
    auto* cell = value->cell();
    set_.Var(value, name, "usage of " + std::string(name), declarer);
    return cell;
  }

  FlagSet set_;
  std::ostringstream out_;
};

// The defaults are compared as text: 1e6 reaches the exponent at which floats turn scientific, and
// 90 seconds are split into minutes and seconds. For a method as declarer the cut at the last dot
// leaves the receiver in the import path, and the option still counts as important.
TEST_F(FlagSetTest, DeclarationRecordsOriginAndDefault) {
  Declare<Float64Value>(kLib, "ratio", 1e6);
  Declare<DurationValue>("main.(*Tool).setup", "wait", std::chrono::seconds(90));
  Flag* ratio = set_.Lookup("ratio");
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->def_value, "1e+06");
  EXPECT_EQ(ratio->import_path, "halvane3/base/lib");
  EXPECT_EQ(ratio->registering_function, "halvane3/base/lib.init");
  EXPECT_TRUE(ratio->IsRegisteredByFunc("halvane3/base/lib.init"));
  EXPECT_FALSE(ratio->important);
  Flag* wait = set_.Lookup("wait");
  EXPECT_EQ(wait->def_value, "1m30s");
  EXPECT_EQ(wait->import_path, "main.(*Tool)");
  EXPECT_TRUE(wait->important);
  EXPECT_EQ(set_.Lookup("nosuch"), nullptr);
}

TEST_F(FlagSetTest, SetReportsAndKeepsOldValueOnRefusal) {
  auto* flag = Declare<BoolValue>(kMain, "flag", true);
  auto* count = Declare<SignedValue>(kMain, "count", 7, "int");
  auto* list = Declare<StringListValue>(kMain, "list", StringList{});

  EXPECT_EQ(set_.Set("nosuch", "1").message(), "no such flag -nosuch");
  EXPECT_EQ(set_.Set("flag", "yes").message(),
            "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_TRUE(flag->Load());
  // This number fits in 64 unsigned bits but exceeds 9223372036854775807, so the signed range
  // check must refuse it, not the digit reader.
  EXPECT_EQ(set_.Set("count", "12345678901234567890").message(),
            "strconv.ParseInt: parsing \"12345678901234567890\": value out of range");
  EXPECT_EQ(count->Load(), 7);
  // Set reports through its return value alone; nothing is printed.
  EXPECT_TRUE(out_.str().empty());

  std::vector<std::string> visited;
  set_.Visit([&](const Flag& f) { visited.push_back(f.name); });
  // Refused calls must not mark an option as set.
  EXPECT_TRUE(visited.empty());

  // An Error tests true when it holds a failure, so EXPECT_FALSE asserts success.
  EXPECT_FALSE(set_.Set("list", "a,,b"));
  EXPECT_EQ(list->Load(), (StringList{"a", "", "b"}));
  EXPECT_EQ(set_.Lookup("list")->value->String(), "a,,b");
  set_.Visit([&](const Flag& f) { visited.push_back(f.name); });
  EXPECT_EQ(visited, std::vector<std::string>{"list"});
}

// Upper case sorts before lower case, and "a" before the longer "a_b". Hiding "b" keeps it out of
// Visit even after a successful Set, while VisitAll still lists it.
TEST_F(FlagSetTest, VisitAllInByteOrderWithHidden) {
  for (std::string_view name : {"a_b", "a", "Z", "b"}) Declare<BoolValue>(kLib, name, false);
  set_.Lookup("b")->hidden = true;
  std::vector<std::string> all;
  set_.VisitAll([&](const Flag& f) { all.push_back(f.name); });
  EXPECT_EQ(all, (std::vector<std::string>{"Z", "a", "a_b", "b"}));
  for (std::string_view name : {"b", "a"}) ASSERT_FALSE(set_.Set(name, "1"));
  std::vector<std::string> set;
  set_.Visit([&](const Flag& f) { set.push_back(f.name); });
  EXPECT_EQ(set, std::vector<std::string>{"a"});
}

// Two threads set options while a third lists the set ones: every listing is in name order
// and holds only set options, and at the end all of them are listed. (The ThreadSanitizer
// build, scripts/tsan, shows any unguarded access.)
TEST_F(FlagSetTest, SetAndVisitFromSeveralThreads) {
  constexpr int kPerThread = 200;
  // All declarations are done before a thread starts; only Set and Visit run concurrently.
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kPerThread; ++i) Declare<SignedValue>(kLib, "opt" + std::to_string(t) + "_" + std::to_string(i), 0, "int");
  }
  auto setter = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_TRUE(set_.Set("opt" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i)).ok());
    }
  };
  std::thread a(setter, 0), b(setter, 1);
  std::thread visitor([&] {
    for (int round = 0; round < 50; ++round) {
      std::string previous;
      set_.Visit([&](const Flag& f) {
        // The strict comparison also rules out a name listed twice; the empty starting string
        // sorts before every option name.
        EXPECT_LT(previous, f.name);
        EXPECT_TRUE(f.name.starts_with("opt")) << f.name;
        previous = f.name;
      });
    }
  });
  a.join();
  b.join();
  visitor.join();
  // Counted after the joins, when both setters have finished, so all 400 options must be there.
  int listed = 0;
  set_.Visit([&](const Flag&) { ++listed; });
  EXPECT_EQ(listed, 2 * kPerThread);
}

TEST_F(FlagSetTest, ParseReturnsErrorsAndLeavesArguments) {
  auto* count = Declare<SignedValue>(kMain, "count", 0, "int");
  auto* on = Declare<BoolValue>(kMain, "on", false);

  // A boolean takes no following argument, so "rest" is the first non-option and ends the parse.
  // The later "-count=4" stays in Args() and count remains 3.
  EXPECT_FALSE(set_.Parse({"-count=3", "-on", "rest", "-count=4"}));
  EXPECT_TRUE(set_.parsed());
  EXPECT_EQ(count->Load(), 3);
  EXPECT_TRUE(on->Load());
  EXPECT_EQ(set_.Args(), (std::vector<std::string>{"rest", "-count=4"}));

  // "no" works for booleans only; a non-boolean "no" name is undefined.
  Error err = set_.Parse({"-nocount", "-noon", "-x=1"});
  // An undeclared name does not stop the parse: "-noon" after "-nocount" still clears the option,
  // and one error gathers both names without their values.
  EXPECT_EQ(err.message(), "flags provided but not defined: -nocount -x");
  EXPECT_EQ(set_.Undefineds(), (std::vector<std::string>{"nocount", "x"}));
  EXPECT_FALSE(on->Load());
  // The listing shows the declared defaults, so count prints 0 although it now holds 3.
  EXPECT_EQ(out_.str(),
            "flags provided but not defined: -nocount -x\n"
            "Usage of prog:\n  -count=0: usage of count\n  -on=false: usage of on\n");

  out_.str("");
  set_.usage = [&] { out_ << "custom usage\n"; };
  EXPECT_EQ(set_.Parse({"-count"}).message(), "flag needs an argument: -count");
  EXPECT_EQ(out_.str(), "flag needs an argument: -count\ncustom usage\n");
  EXPECT_TRUE(set_.Args().empty());
}

// The exit test runs the parse in a child process and matches its standard error, which is where
// the fatal message goes, not the stream given to SetOutput.
TEST_F(FlagSetTest, PanicOnErrorIsFatal) {
  FlagSet set("strict", ErrorHandling::kPanicOnError);
  std::ostringstream out;
  set.SetOutput(&out);
  EXPECT_EXIT(set.Parse({"-nosuch"}), ::testing::ExitedWithCode(2),
              "fatal error: flags provided but not defined: -nosuch");
}

// Redeclaring "v" is tolerated on the process-wide set only, so on this one it is fatal, and the
// message names both declaring packages.
TEST_F(FlagSetTest, DuplicateOnOtherSetIsFatal) {
  Declare<BoolValue>(kLib, "v", false);
  EXPECT_EXIT(Declare<BoolValue>(kMain, "v", false), ::testing::ExitedWithCode(2),
              "prog flag redefined: v first defined at: \"halvane3/base/lib\" redefined at: "
              "\"main\"");
}

}  // namespace
}  // namespace base::flag
