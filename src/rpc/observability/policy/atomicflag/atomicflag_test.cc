/*
 * Checks that the integer and boolean option values keep what reading produced even when Set
 * reports an error, and that the text value tells no text from empty text. Each test sets a value
 * and reads it back through Load, Get and String, which have to agree.
 */
#include "rpc/observability/policy/atomicflag/atomicflag.h"

#include <gtest/gtest.h>

#include <limits>

namespace rpc::observability::policy::atomicflag {
namespace {

TEST(AtomicflagTest, Int64StoresWhatReadingGaveEvenOnFailure) {
  const struct {
    const char* text;
    std::int64_t stored;
    const char* error;  // "" for none
  } cases[] = {
      {"0x10", 16, ""},
      {"1_000", 1000, ""},
      {"-0b101", -5, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max(),
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", std::numeric_limits<std::int64_t>::min(),
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
  };
  for (const auto& c : cases) {
    // No case stores 7, so starting from it shows that a failed Set still overwrites: "abc" leaves
    // 0, not 7.
    Int64Value v(7);
    EXPECT_EQ(v.Set(c.text).message(), c.error) << c.text;
    EXPECT_EQ(v.Load(), c.stored) << c.text;
    EXPECT_EQ(std::any_cast<std::int64_t>(v.Get()), c.stored);
    EXPECT_EQ(v.String(), std::to_string(c.stored));
  }
}

TEST(AtomicflagTest, BoolStoresFalseForTextThatIsNoTruthValue) {
  BoolValue v;
  EXPECT_TRUE(v.IsBoolFlag());
  // An Error tests true when it holds a failure, so EXPECT_FALSE here means that the Set
  // succeeded.
  EXPECT_FALSE(v.Set("T"));
  EXPECT_TRUE(v.Load());
  EXPECT_EQ(v.String(), "true");
  // The value is true at this point, so the false read next can only come from the failed Set.
  EXPECT_EQ(v.Set("yes").message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_FALSE(v.Load());
  EXPECT_FALSE(std::any_cast<bool>(v.Get()));
  EXPECT_EQ(v.String(), "false");
}

TEST(AtomicflagTest, StringIsNothingUntilTheFirstSet) {
  StringValue v;
  EXPECT_EQ(v.String(), "");
  EXPECT_FALSE(v.Load().has_value());
  EXPECT_FALSE(v.Get().has_value());
  // Setting empty text still fills the slot. String gives "" before and after; only Load and Get
  // show the difference.
  EXPECT_FALSE(v.Set(""));
  ASSERT_TRUE(v.Load().has_value());
  EXPECT_EQ(*v.Load(), "");
  EXPECT_EQ(std::any_cast<std::string>(v.Get()), "");
  EXPECT_FALSE(v.Set("proxy:1234"));
  EXPECT_EQ(v.String(), "proxy:1234");
}

}  // namespace
}  // namespace rpc::observability::policy::atomicflag
