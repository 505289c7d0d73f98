/*
 * Checks the slash-only rule on a table of paths, including a backslash and a drive prefix that
 * must stay in the name.
 */
#include <gtest/gtest.h>

#include "base/os/path.h"

namespace base::os {
namespace {

TEST(PathPosixTest, LastElementFollowsTheLastSlash) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {
      {"/usr/bin/tool", "tool"}, {"tool", "tool"}, {"/dir/", ""}, {"dir\\tool", "dir\\tool"}, {"C:tool", "C:tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastPathElement(c.path), c.last) << c.path;
}

}  // namespace
}  // namespace base::os
