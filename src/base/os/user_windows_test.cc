// The account name from the process's token against the system's own answer, and the SIDs whose
// accounts are not users.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <lmcons.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "base/os/internal/account.h"
#include "base/os/user.h"
#include "base/os/win32.h"

namespace base::os {
namespace {

// GetUserNameW answers for the calling thread, which has the process's own user as long as it
// impersonates nobody.
TEST(UserWindowsTest, TheTokensUserIsTheAccountGetUserNameGives) {
  wchar_t name[UNLEN + 1];
  // Counted in characters, with room for the terminator.
  DWORD size = UNLEN + 1;
  ASSERT_TRUE(::GetUserNameW(name, &size)) << win32::LastWin32Error().message();
  const Result<std::string> user = UserName();
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(*user, win32::Narrow(name));
  EXPECT_EQ(user->find('\\'), std::string::npos) << "the domain is left out: " << *user;
}

// Hands SIDs straight to UserAccountName, past the token. The first three name accounts of other
// kinds and fail the kind check; the last has no account, so the lookup itself fails.
TEST(UserWindowsTest, OnlyAUserAccountGivesAName) {
  struct Case {
    const wchar_t* sid;
    // Only the start is compared, since what follows is a name or system message that can vary
    // with the language of Windows.
    std::string error_start;
  };
  const Case cases[] = {
      {L"S-1-5-18", "user: account S-1-5-18 (SYSTEM) is not a user account but of kind 5"},
      {L"S-1-1-0", "user: account S-1-1-0 ("},
      {L"S-1-5-32-544", "user: account S-1-5-32-544 ("},
      {L"S-1-5-21-1-2-3-4242", "user: lookup account S-1-5-21-1-2-3-4242: "},
  };
  for (const Case& c : cases) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(c.sid, &sid)) << win32::LastWin32Error().message();
    // The result owns its text, so the SID can be freed before the checks, which may leave the
    // test early.
    const Result<std::string> name = internal::UserAccountName(sid);
    ::LocalFree(sid);
    ASSERT_FALSE(name) << *name;
    EXPECT_TRUE(name.error().message().starts_with(c.error_start)) << name.error().message();
  }
}

}  // namespace
}  // namespace base::os
