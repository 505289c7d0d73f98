// The account name of the user who owns the process, for log file names, the in-house RPC's
// proxy header and the port monitor's label. Any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace base::os {

// The owner's account name (it may be empty); an error when the account cannot be found:
// "user: lookup userid <uid>: <cause>" or "user: unknown userid <uid>". On Windows the name is
// that of the access token's user, without the domain, and only for an account of the user kind;
// the errors begin with "user: " too (internal/account.h).
Result<std::string> UserName();

}  // namespace base::os
