// Windows has no fixed places of a Linux machine, and its temporary place is the user's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/os/fixed_places.h"
#include "base/os/win32.h"

namespace base::os {
namespace {

TEST(FixedPlacesWindowsTest, NoLinuxPlaceIsAPlaceHere) {
  for (const char* path : {"/etc/halvanemachineidentity/live/machine_identity.pb", "/etc/halvane/locality",
                           "/run/halvane-mds-mtls/root.crt", "/export/hda3/trace_data/trace_config.proto", "/tmp"}) {
    EXPECT_EQ(FixedPlace(path), std::nullopt) << path;
  }
}

// GetTempPathW takes TMP first; the folder's name, outside ASCII, comes back in UTF-8 without
// its trailing separator.
TEST(FixedPlacesWindowsTest, TheTemporaryPlaceIsTheUsersTemporaryFolder) {
  wchar_t saved[MAX_PATH + 1];
  const DWORD saved_size = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
  const std::wstring folder = L"C:\\Users\\J\u00f6rg\\AppData\\Local\\Temp\\\u65e5\u672c";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", (folder + L"\\").c_str()));
  const std::optional<std::string> place = TemporaryPlace();
  ::SetEnvironmentVariableW(L"TMP", saved_size > 0 && saved_size <= MAX_PATH ? saved : nullptr);
  EXPECT_EQ(place, win32::Narrow(folder));
}

}  // namespace
}  // namespace base::os
