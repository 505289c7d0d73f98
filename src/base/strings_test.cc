/*
 * Compares the text routines with literal results, using tables for splitting and trimming whose
 * failures print the input that went wrong.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StringsTest, AsciiLowerLeavesOtherBytes) {
  // The bytes from 0x80 up belong to UTF-8 letters and must come through unchanged, even where the
  // letter is a capital.
  EXPECT_EQ(AsciiLower("Job-NAME_7 \xC3\x89t\xC3\xA9"), "job-name_7 \xC3\x89t\xC3\xA9");
  EXPECT_EQ(AsciiLower(""), "");
}

TEST(StringsTest, AsciiUpperLeavesOtherBytes) {
  EXPECT_EQ(AsciiUpper("ip_Cluster-7 \xC3\xA9"), "IP_CLUSTER-7 \xC3\xA9");
}

TEST(StringsTest, SplitKeepsEmptyPieces) {
  const struct {
    std::string_view in;
    std::vector<std::string_view> want;
  } cases[] = {{"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,", {"a", ""}}, {",,", {"", "", ""}}};
  for (const auto& c : cases) EXPECT_EQ(Split(c.in, ','), c.want) << c.in;
}

TEST(StringsTest, FieldsSplitsAtRunsOfWhiteSpace) {
  // The last case holds a UTF-8 no-break space (C2 A0), which is not ASCII white space, so it
  // stays inside the first field.
  const struct {
    std::string_view in;
    std::vector<std::string_view> want;
  } cases[] = {{"", {}}, {" \t\r\n", {}}, {"a", {"a"}}, {"  Tcp: 1\t\t-2 \v3\f", {"Tcp:", "1", "-2", "3"}},
               {"x\xC2\xA0y z", {"x\xC2\xA0y", "z"}}};
  for (const auto& c : cases) EXPECT_EQ(Fields(c.in), c.want) << c.in;
}

TEST(StringsTest, TrimSpace) {
  struct Case {
    std::string_view in, want;
  } cases[] = {{" \t\n\v\f\r x y \r\n", "x y"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\xC2\xA0x", "\xC2\xA0x"}};
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
