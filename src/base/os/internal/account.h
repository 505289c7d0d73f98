// The account that a Windows security identifier (SID) names, as the user lookup reads it for
// the process's token.
//
// Windows only: defined in the Windows build alone (user_windows.cc). Any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace base::os::internal {

// The account name of `sid` (a SID in its binary form), without its domain, when the account is
// of the user kind. Errors: "user: lookup account <SID>: <cause>" when the system finds no
// account, "user: account <SID> (<name>) is not a user account but of kind <n>" for a group,
// an alias, a well-known SID and the other kinds.
Result<std::string> UserAccountName(const void* sid);

}  // namespace base::os::internal
