// Creds: the credentials that a list of client options asks for, resolved as API clients
// resolve them when they are built (internal/creds.h), for client libraries that keep the
// record and hand it back to the transports.
#pragma once

#include <span>

#include "base/context.h"
#include "base/result.h"
#include "cloud/platform/oauth2/oauth2.h"
#include "cloud/transport/option/option.h"

namespace cloud::transport {

// The options applied in order to a fresh record, not validated, then internal::Creds. Thread-
// safe; the options may be shared.
base::Result<platform::oauth2::CredentialsPtr> Creds(const base::ContextPtr& ctx,
                                                     std::span<const option::ClientOptionPtr> opts);

}  // namespace cloud::transport
