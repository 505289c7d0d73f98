// Linux and the other POSIX systems have no key-storage or certificate-store library of the
// Windows kind, so nothing is bound at start.
#include "attestation/platform.h"

namespace attestation {

std::unique_ptr<LibraryLoader> PlatformLoader() { return nullptr; }

}  // namespace attestation
