// The account name of a Windows process comes from its access token (the token user's security
// identifier, looked up as an account of the user kind); that binding is not made yet, so the
// lookup fails as the POSIX one does for an unknown account, and callers keep their defaults
// ("unknownuser" in log file names).
#include "base/os/user.h"

namespace base::os {

Result<std::string> UserName() {
  return Fail(Error("user: the account name is not looked up on this platform"));
}

}  // namespace base::os
