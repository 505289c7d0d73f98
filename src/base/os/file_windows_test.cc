// Windows' handles: never inherited by the programs the process starts.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include "base/os/file.h"
#include "base/testutil/temp_dir.h"

namespace base::os {
namespace {

TEST(FileWindowsTest, HandlesAreNotInherited) {
  base::testutil::TempDir dir("file_windows_test");
  const Result<File> file = File::Open(dir.Write("data", "x"));
  ASSERT_TRUE(file) << file.error().message();
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(file->fd())), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

}  // namespace
}  // namespace base::os
