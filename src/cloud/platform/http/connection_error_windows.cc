// Windows reports a refused or reset connection with Winsock's own numbers, and what a request
// retries there does not rest on them: this hook never asks for a retry.
#include "cloud/platform/http/errors.h"

namespace cloud::platform::http {

bool IsConnectionError(const base::Error&) { return false; }

}  // namespace cloud::platform::http
