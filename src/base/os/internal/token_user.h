// The user of the process's access token, which the user lookup names and the owner-only access
// lists admit.
//
// Windows only: defined in the Windows build alone (token_user_windows.cc). Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace base::os::internal {

// The process token's TOKEN_USER, in 8-byte words (it holds a pointer, so it is so aligned).
// Errors name the step: "open the process's token: <cause>", "read the token's user: <cause>".
Result<std::vector<std::uint64_t>> ProcessTokenUser();

}  // namespace base::os::internal
