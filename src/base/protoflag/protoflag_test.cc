#include "base/protoflag/protoflag.h"

#include <gtest/gtest.h>

#include "base/protoflag/testdata/choice.pb.h"

namespace base::protoflag {
namespace {

using halvane::base::protoflag::testdata::Choice;
using halvane::base::protoflag::testdata::Lonely;

TEST(EnumFlag, ChoosesByNameAndRefusesDisallowed) {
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

TEST(EnumFlag, EveryValueDisallowedOrUnnamed) {
  EnumFlag<Lonely> flag(halvane::base::protoflag::testdata::ONLY, {0});
  EXPECT_EQ(flag.Set("only").message(), "valid values are: \"\"");
  EXPECT_EQ(EnumText(*google::protobuf::GetEnumDescriptor<Choice>(), 7), "7");
}

}  // namespace
}  // namespace base::protoflag
