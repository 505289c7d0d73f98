/*
 * Walks an error and its causes comparing errno values, not message text, so wrapping does not
 * hide a refused connection.
 */
#include <cerrno>

#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {

bool IsConnectionError(const base::Error& err) {
  for (base::Error e = err; e; e = e.cause()) {
    if (const auto* sys = dynamic_cast<const base::SystemError*>(e.detail())) {
      if (sys->errno_value == ECONNREFUSED || sys->errno_value == ECONNRESET) return true;
    }
  }
  return false;
}

}  // namespace cloud::platform::http
