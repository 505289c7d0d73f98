// The log folders on Windows: the fallback after the environment's folders is the user's own
// temporary folder, never a Linux path, which Windows reads as a folder at the root of the
// current drive that any local user may make first.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/log/fallback_dirs.h"
#include "base/log/log_file.h"
#include "base/os/win32.h"

namespace base::log {
namespace {

namespace fs = std::filesystem;

// Without a trailing separator, with Windows' separators.
fs::path Normal(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return fs::path(path).lexically_normal();
}

TEST(LogFileWindowsTest, TheFallbackIsTheUsersTemporaryFolder) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  ASSERT_FALSE(temp.empty()) << os::win32::LastWin32Error().message();

  const std::vector<std::string> fallback = internal::FallbackLogDirs();
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(Normal(os::win32::Widen(fallback[0])), Normal(temp)) << fallback[0];

  const std::vector<std::string>& dirs = LogDirs();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(Normal(os::win32::Widen(dirs.back())), Normal(temp)) << dirs.back();
  for (const std::string& dir : dirs) {
    const fs::path path = Normal(os::win32::Widen(dir));
    EXPECT_NE(path.parent_path(), path.root_path()) << dir << " is a folder at a drive's root";
    EXPECT_NE(path.relative_path(), fs::path(L"export\\hda3\\tmp")) << dir;
  }
}

}  // namespace
}  // namespace base::log
