// impersonate: tokens of a service account that the base credentials may impersonate, minted
// by the IAM credentials service ("generateAccessToken", one-hour lifetime).
//
// The token source is thread-safe: its reusing wrapper serialises refreshes and keeps the last
// token until it is about to expire.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/transport/internal/impersonate/config.h"

namespace cloud::transport::internal::impersonate {

// A reusing token source over the IAM service's tokens for `config.Target`, asked through an
// HTTP client that authenticates with `base` (over the HTTP client that `ctx` carries, else the
// default one). Every request runs under `ctx`. "impersonate: scopes must be provided" when
// `config` has no scopes; a null `ctx` or `base` is refused with an error of its own.
base::Result<platform::oauth2::TokenSourcePtr> TokenSource(const base::ContextPtr& ctx,
                                                           platform::oauth2::TokenSourcePtr base,
                                                           const Config& config);

}  // namespace cloud::transport::internal::impersonate
