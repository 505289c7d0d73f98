/*
 * Checks a table of paths with either separator, both mixed, a share, a drive without a separator,
 * a bare name and a trailing separator, which leaves an empty element.
 */
#include <gtest/gtest.h>

#include "base/os/path.h"

namespace base::os {
namespace {

TEST(PathWindowsTest, LastElementFollowsEitherSeparatorOrADrive) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {
      {"C:\\dir\\tool.exe", "tool.exe"}, {"C:/dir/tool.exe", "tool.exe"}, {"C:\\dir/sub\\tool.exe", "tool.exe"},
      {"\\\\host\\share\\tool.exe", "tool.exe"}, {"C:tool.exe", "tool.exe"}, {"tool.exe", "tool.exe"},
      {"C:\\dir\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LastPathElement(c.path), c.last) << c.path;
}

}  // namespace
}  // namespace base::os
