/*
 * Exercises EnumFlag through its Set, Get and String methods, with values taken from descriptors
 * and from the lite runtime's generated functions. An Error that tests false means the text was
 * accepted. The refusal cases also pin down the exact message, since it lists the allowed names.
 */
#include "base/protoflag/protoflag.h"

#include <gtest/gtest.h>

#include "base/protoflag/testdata/choice.pb.h"
#include "base/protoflag/testdata/lite_choice.pb.h"

namespace base::protoflag {
namespace {

using halvane::base::protoflag::testdata::Choice;
using halvane::base::protoflag::testdata::Lonely;

TEST(EnumFlag, ChoosesByNameAndRefusesDisallowed) {
  // Value 2 is disallowed and numbers are refused by default, so "1" fails below although it is
  // the number of A.
  EnumFlag<Choice> flag(halvane::base::protoflag::testdata::A, {2});
  EXPECT_EQ(flag.String(), "A");
  for (std::string_view text : {"a", "A"}) {
    EXPECT_FALSE(flag.Set(text)) << text;
    EXPECT_EQ(std::any_cast<Choice>(flag.Get()), halvane::base::protoflag::testdata::A);
  }
  for (std::string_view text : {"b", "1", "c", ""}) {
    EXPECT_EQ(flag.Set(text).message(), "valid values are: \"choice_unspecified, a\"") << text;
  }
  // Dotless i and long s upper-case to I and S.
  EXPECT_FALSE(flag.Set("cho\u0131ce_un\u017Fpecified"));
  EXPECT_EQ(flag.String(), "CHOICE_UNSPECIFIED");
}

TEST(EnumFlag, NumbersWhenAccepted) {
  EnumFlag<Choice> flag(halvane::base::protoflag::testdata::CHOICE_UNSPECIFIED, {2}, Numbers::kAccepted);
  const struct {
    std::string_view text;
    const char* after;  // the value's name once set, or nullptr when the text is refused
  } cases[] = {
      {"1", "A"}, {"0", "CHOICE_UNSPECIFIED"}, {"b", nullptr}, {"2", nullptr}, {"3", nullptr},
      {"-1", nullptr}, {"01x", nullptr}, {" 1", nullptr}, {"4294967297", nullptr}, {"a", "A"},
  };
  for (const auto& c : cases) {
    // Resetting first shows that a refused text leaves the old value in place, and that an
    // accepted one really changes it.
    ASSERT_FALSE(flag.Set("choice_unspecified"));
    // 4294967297 is 2^32 + 1; cut to 32 bits it would be 1 and wrongly select A.
    Error err = flag.Set(c.text);
    if (c.after == nullptr) {
      EXPECT_EQ(err.message(), "valid values are: \"choice_unspecified, a\"") << c.text;
      EXPECT_EQ(flag.String(), "CHOICE_UNSPECIFIED") << c.text;
    } else {
      EXPECT_FALSE(err) << c.text;
      EXPECT_EQ(flag.String(), c.after) << c.text;
    }
  }
}

TEST(EnumFlag, EveryValueDisallowedOrUnnamed) {
  // The initial value may itself be disallowed: the constructor does not check it. With no value
  // left to offer, the quoted list is empty.
  EnumFlag<Lonely> flag(halvane::base::protoflag::testdata::ONLY, {0});
  EXPECT_EQ(flag.Set("only").message(), "valid values are: \"\"");
  // No value has the number 7, so the number itself is printed.
  EXPECT_EQ(EnumText(DescriptorValuesOf<Choice>(), 7), "7");
}

// A lite enumeration has no descriptor: its names come from the generated functions.
const EnumValues& LiteChoiceValues() {
  using halvane::base::protoflag::testdata::LiteHolder;
  // Allocated once and never freed, because a ValuesSource must return a list that lives as long
  // as the process.
  static const auto* values = new EnumValues(
      LiteEnumValues(&LiteHolder::Choice_IsValid, &LiteHolder::Choice_Name, LiteHolder::Choice_MIN, LiteHolder::Choice_MAX));
  return *values;
}

TEST(EnumFlag, LiteEnumerationByNameAndNumber) {
  using halvane::base::protoflag::testdata::LiteHolder;
  EnumFlag<LiteHolder::Choice> flag(LiteHolder::LITE_FIRST, {}, Numbers::kAccepted, &LiteChoiceValues);
  EXPECT_EQ(flag.String(), "LITE_FIRST");
  EXPECT_FALSE(flag.Set("lite_last"));
  EXPECT_EQ(flag.String(), "LITE_LAST");
  EXPECT_FALSE(flag.Set("-2"));
  EXPECT_EQ(std::any_cast<LiteHolder::Choice>(flag.Get()), LiteHolder::LITE_NEGATIVE);
  // Numbers are walked in order, holes skipped.
  EXPECT_EQ(flag.Set("3").message(), "valid values are: \"lite_negative, lite_first, lite_last\"");
}

}  // namespace
}  // namespace base::protoflag
