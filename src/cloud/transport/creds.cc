/*
 * Folds the client options into one settings record and passes it, with the context, to the
 * internal credentials lookup.
 */
#include "cloud/transport/creds.h"

#include "cloud/transport/internal/creds.h"

namespace cloud::transport {

base::Result<platform::oauth2::CredentialsPtr> Creds(const base::ContextPtr& ctx,
                                                     std::span<const option::ClientOptionPtr> opts) {
  return internal::Creds(ctx, option::ApplyOptions(opts));
}

}  // namespace cloud::transport
