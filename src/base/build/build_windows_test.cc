// What the build stamps read on Windows: Windows' own zone data and the program's own .exe, no
// Linux path (one such as /usr/share/zoneinfo names a file in the root of the current drive
// there, where any local user may put one; under wine it names the Linux host's file).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/build/build.h"
#include "base/os/win32.h"

namespace base {
namespace {

build::Stamps StampedAt(const char* seconds) {
  build::Stamps s = build::Settled();
  s.timestamp = seconds;
  return s;
}

// The United States kept daylight time through the winter of 1974 (the zoneinfo files say
// -0700 for that January); Windows' zone data has no such year, so January is standard time.
TEST(BuildWindowsTest, TimeInLosAngelesComesFromWindowsZones) {
  EXPECT_EQ(build::TimePST(StampedAt("127483200")), "Jan 15 1974 04:00:00 -0800");
  EXPECT_EQ(build::TimePST(StampedAt("1689000000")), "Jul 10 2023 07:40:00 -0700");
  EXPECT_EQ(build::TimePST(StampedAt("1700000000")), "Nov 14 2023 14:13:20 -0800");
}

TEST(BuildWindowsTest, LinkerBuildIdReadsTheProgramsOwnExecutable) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const Result<Bytes> id = build::LinkerBuildID();
  ASSERT_FALSE(id.has_value()) << "a build id of " << id->size() << " bytes";
  EXPECT_EQ(id.error().message(), "elf: " + os::win32::Narrow(self) + ": bad magic number");
}

}  // namespace
}  // namespace base
