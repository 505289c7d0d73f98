// httptransport: the HTTP client of one cloud API on the credentials library's own transport.
// Its transport chain, in the order a request passes through it: the authentication (a token
// of the credentials, or the API key as the "key" query parameter, or nothing), the telemetry
// layers (telemetry.h; none with DisableTelemetry), the caller's fixed headers, then the base
// transport (the caller's, or one whose connection security the endpoint and mutual-TLS choice
// decides).
//
// A token travels only where nobody on the way can read it: over https, or in plain http to a
// loopback host. Any other request of a token-authenticated client fails before anything is
// sent and before a token is fetched: "httptransport: a bearer token is sent only over https or
// to a loopback host, not in clear to "<host>"". API-key and unauthenticated clients send as
// they are asked.
//
// Each request is worked on as a copy; the client may be used from many threads at once.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/httptransport/options.h"
#include "cloud/platform/http/client.h"

namespace cloud::auth::httptransport {

// A new client over the chain, without a time-out of its own. Writes into `opts`: the
// certificate source the choice selected replaces ClientCertProvider (null when certificates
// are off or the agent dials), and the quota-project header goes into Headers. Replaces the
// token provider of the credentials it uses by a cache of it. Errors: "httptransport: opts
// required to be non-nil", "httptransport: DisableAuthentication is incompatible with options
// that set or detect credentials" (unless InternalOptions.SkipValidation), and those of the
// choice, of credential detection and of the quota-project look-up.
base::Result<std::shared_ptr<const platform::http::Client>> NewClient(const base::ContextPtr& ctx, Options* opts);

// The detection options NewClient uses: a copy of DetectOpts with the internal defaults of
// scopes and audience, self-signed JWTs when asked for or when an audience is named, and, with
// a certificate source, a token client presenting it to the mutual-TLS token endpoint. Leaves
// `opts` unchanged.
credentials::DetectOptions resolveDetectOptions(const Options& opts);

}  // namespace cloud::auth::httptransport
