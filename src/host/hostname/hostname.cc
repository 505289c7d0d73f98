/*
 * Matches "localhost" as a prefix and replaces the whole name, so whatever follows it is lost.
 */
#include "host/hostname/hostname.h"

#include "host/os/os.h"

namespace host::hostname {

base::Result<std::string> Hostname() { return os::Hostname(); }

std::string SubstituteLocalhost(std::string_view name) {
  if (name.starts_with("localhost")) {
    if (auto host = Hostname()) return *host;
  }
  return std::string(name);
}

}  // namespace host::hostname
