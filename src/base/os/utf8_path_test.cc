#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/os/file.h"
#include "base/os/path.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

// A file made by its UTF-8 name through the tree's own calls is the file std::filesystem reaches
// through PathFromUtf8, and its listed name reads back as the same UTF-8: accented Latin, CJK and
// a character outside the Basic Multilingual Plane.
TEST(Utf8PathTest, NamesOutsideAsciiReachTheFileSystemWhole) {
  base::testutil::TempDir dir("utf8_path_test");
  const std::string name = "Zo\u00eb \u5c71\u7530 \U0001d11e";
  const std::string path = dir.Path(name);
  OpenOptions create;
  create.access = OpenOptions::Access::kWrite;
  create.create_new = true;
  ASSERT_TRUE(File::Open(path, create)) << path;

  EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(path)));
  std::error_code ec;
  std::filesystem::directory_iterator it(PathFromUtf8(Utf8FromPath(dir.path())), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_NE(it, std::filesystem::directory_iterator());
  EXPECT_EQ(Utf8FromPath(it->path().filename()), name);
  EXPECT_EQ(Utf8FromPath(std::filesystem::absolute(PathFromUtf8(path)).filename()), name);
}

}  // namespace
}  // namespace base::os
