// The detection options of a gRPC connection.
#pragma once

#include "cloud/auth/credentials/detect_options.h"
#include "cloud/auth/grpctransport/options.h"

namespace cloud::auth::grpctransport {

// A copy of DetectOpts with the internal defaults of scopes and audience, self-signed JWTs when
// asked for or when an audience is named, and, with a certificate source, a token client
// presenting it to the mutual-TLS token endpoint. Leaves `opts` unchanged.
credentials::DetectOptions resolveDetectOptions(const Options& opts);

}  // namespace cloud::auth::grpctransport
