// Checks that text survives the trip to UTF-16 and back, and that Windows error codes become
// errors with an errno and a message.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "base/os/win32.h"

namespace base::os::win32 {
namespace {

TEST(Win32Test, TextRoundTripsThroughUtf16) {
  // The literal is split before "e" because a hex escape would otherwise take that letter as
  // another digit.
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9d\x84\x9e";  // "Grüße € 𝄞"
  const std::wstring wide = Widen(text);
  EXPECT_EQ(wide, L"Gr\u00fc\u00dfe \u20ac \U0001D11E");
  EXPECT_EQ(Narrow(wide), text);
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Widen("a\xff" "b"), L"a\uFFFDb");
}

TEST(Win32Test, ErrorsCarryTheNearestErrnoAndTheSystemsText) {
  const Error missing = Win32Error(ERROR_FILE_NOT_FOUND);
  const auto* sys = As<SystemError>(missing);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->errno_value, ENOENT);
  EXPECT_FALSE(missing.message().empty());
  EXPECT_FALSE(missing.message().ends_with("\n")) << missing.message();
  EXPECT_EQ(ErrnoOf(ERROR_ALREADY_EXISTS), EEXIST);
  EXPECT_EQ(ErrnoOf(ERROR_ACCESS_DENIED), EACCES);
  // Without a system text the code appears in decimal: 0x2000FFFF is 536870912 + 65535.
  EXPECT_EQ(Win32Error(0x2000FFFF).message(), "Windows error 536936447");
}

}  // namespace
}  // namespace base::os::win32
