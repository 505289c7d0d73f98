// The error by which the signer client says that no signer is configured, apart from client.h so
// that callers can test for it without the client's other headers.
#pragma once

#include "base/error.h"

namespace cloud::auth::certsigner::client {

// No configuration names a signer for this user; nothing was started.
inline constexpr base::Sentinel kErrSignerCredUnavailable{"cred is unavailable"};

}  // namespace cloud::auth::certsigner::client
