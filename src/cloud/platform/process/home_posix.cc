// The account's home directory from the account database.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "cloud/platform/process/process.h"

namespace cloud::platform::process {

base::Result<std::string> CurrentUserHomeDir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no fixed limit. Either size is only a start: ERANGE doubles
  // it, 16384 to 32768 and so on.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw;
  passwd* found = nullptr;
  // getpwuid_r returns its error number rather than setting errno.
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  if (rc != 0) return base::Fail(base::Errorf("user: lookup userid %d: %v", ::getuid(), base::MakeSystemError(rc)));
  // No matching entry is reported as success with a null result.
  if (!found) return base::Fail(base::Errorf("user: unknown userid %d", ::getuid()));
  if (!pw.pw_dir || !*pw.pw_dir) return base::Fail(base::Errorf("user: userid %d has no home directory", ::getuid()));
  // pw_dir points into buf, so the text is copied out before buf goes.
  return std::string(pw.pw_dir);
}


}  // namespace cloud::platform::process
