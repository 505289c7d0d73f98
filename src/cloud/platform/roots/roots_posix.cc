// POSIX: libcurl trusts its CA bundle and gRPC its default roots file, both the system's.
#include "cloud/platform/roots/roots.h"

namespace cloud::platform::roots {

base::Result<std::optional<std::vector<crypto::Certificate>>> SystemRoots() {
  return std::optional<std::vector<crypto::Certificate>>();
}

}  // namespace cloud::platform::roots
