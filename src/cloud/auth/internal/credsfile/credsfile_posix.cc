// The well-known base on POSIX systems: APPDATA when it is given, else the ".config" folder of
// the home.
#include "cloud/auth/internal/credsfile/credsfile.h"
#include "cloud/auth/internal/credsfile/internal/platform.h"

namespace cloud::auth::internal::credsfile {

char internal::PathSeparator() { return '/'; }

std::string WellKnownBaseFrom(std::string_view appdata, std::string_view home,
                              const std::function<std::string()>& account_home) {
  if (!appdata.empty()) return std::string(appdata);
  std::string dir(home);
  if (dir.empty()) dir = account_home();
  if (dir.empty()) return "";
  if (dir.back() != internal::PathSeparator()) dir += internal::PathSeparator();
  return dir + ".config";
}

}  // namespace cloud::auth::internal::credsfile
