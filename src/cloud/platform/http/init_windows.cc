// Windows has no SIGPIPE: a write to a connection the peer has closed fails with an error of its
// own, so there is nothing to ignore.
#include "cloud/platform/http/init.h"

namespace cloud::platform::http {

void Init() {}

}  // namespace cloud::platform::http
