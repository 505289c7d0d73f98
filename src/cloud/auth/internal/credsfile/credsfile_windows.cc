// The well-known base on Windows: the roaming application-data folder that APPDATA names. Without
// it the user has no well-known files: the home's ".config" is a POSIX convention, and the bare
// "halvcloud\..." that an empty APPDATA would leave is relative, so it would read whatever the
// working folder holds.
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/internal/credsfile/internal/platform.h"

namespace cloud::auth::internal::credsfile {

char internal::PathSeparator() { return '\\'; }

std::string WellKnownBaseFrom(std::string_view appdata, std::string_view /*home*/,
                              const std::function<std::string()>& /*account_home*/) {
  return std::string(appdata);
}

}  // namespace cloud::auth::internal::credsfile
