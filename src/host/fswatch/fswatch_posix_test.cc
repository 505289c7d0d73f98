/*
 * Pins the exact text of Add's error for a missing path on Linux: the system call, the path, then
 * the system's message.
 */
#include <gtest/gtest.h>

#include "base/testutil/temp_dir.h"
#include "host/fswatch/fswatch.h"

namespace host::fswatch {
namespace {

TEST(FswatchPosixTest, AddOfAMissingFileNamesTheSystemCall) {
  base::testutil::TempDir dir("fswatch_test");
  auto w = New();
  ASSERT_TRUE(w) << w.error().message();
  const std::string missing = dir.Path("missing.pb");
  EXPECT_EQ((*w)->Add(missing).message(), "fswatch: inotify_add_watch " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace host::fswatch
