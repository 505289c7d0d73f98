// The Windows executable links libcurl statically: its functions are libcurl's own, bound by the
// linker, so there is nothing to open, and the library counts as loaded from the start. (The
// build links libcurl itself there, not this library in its place.)
#include "cloud/platform/curlload/curlload.h"

namespace cloud::platform::curlload {

bool Loaded() { return true; }

std::string LoadError() { return std::string(); }

}  // namespace cloud::platform::curlload
