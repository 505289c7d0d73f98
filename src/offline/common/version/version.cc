/*
 * Turns the build-time stamp into the version text and, on request, prints it and ends the
 * process.
 */
#include "offline/common/version/version.h"

#include <ostream>

#include "base/exit.h"
#include "base/format.h"
#include "offline/common/log/log.h"

namespace offline::common::version {

const std::string& String() {
  constexpr std::string_view kStamp = FERROVAULT_VERSION_STAMP;
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static const auto* const version = new std::string(kStamp.empty() ? kUnstamped : kStamp);
  return *version;
}

void Print(bool print, std::ostream& out) {
  if (!print) return;
  if (String() == kUnstamped) {
    log::Warn("Binary was built without setting version. So, version is not initialized.",
              {{"version", String()}});
  }
  out << base::Sprintf("Version: %q\n", String()) << std::flush;
  base::Exit(0);
}

}  // namespace offline::common::version
