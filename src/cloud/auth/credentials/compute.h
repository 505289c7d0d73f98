// The metadata server's token answer, as the credentials of a cloud VM's default service
// account read it (ComputeCredentials in detect.h makes those credentials).
//
// Pure function; any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "cloud/auth/token.h"
#include "cloud/platform/walltime/walltime.h"

namespace cloud::auth::credentials {

// The token in the metadata server's answer `body` to a token request, read at `now`: its
// "access_token" and "token_type", expiring "expires_in" seconds after `now`, marked in its
// metadata as a metadata-server token of the default account. A body that is not a JSON object
// of these types fails ("credentials: invalid token JSON from metadata: <why>"), and so does one
// without a token or a positive lifetime ("credentials: incomplete token received from metadata").
base::Result<auth::Token> ParseComputeToken(std::string_view body, const platform::walltime::Time& now);

}  // namespace cloud::auth::credentials
