/*
 * Looks up the real user id in the account database, doubling the buffer while the entry does not
 * fit.
 */
#include "base/os/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"

namespace base::os {

Result<std::string> UserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  if (rc != 0) return Fail(Errorf("user: lookup userid %d: %v", ::getuid(), MakeSystemError(rc)));
  // A lookup that finds no entry can still return 0, leaving found null.
  if (found == nullptr) return Fail(Errorf("user: unknown userid %d", ::getuid()));
  return std::string(pw.pw_name);
}

}  // namespace base::os
