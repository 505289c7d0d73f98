// ComputeUniverseDomainProvider: the universe domain of the cloud VM this process runs on, read
// once from the metadata server and kept for the provider's life.
//
// Thread-safe: concurrent first callers wait for the one metadata request and share its answer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/auth/metadata/metadata.h"
#include "cloud/auth/property.h"

namespace cloud::auth::internal {

class ComputeUniverseDomainProvider final : public CredentialsPropertyProvider {
 public:
  // REQUIRES: `client` is not null.
  explicit ComputeUniverseDomainProvider(metadata::ClientPtr client) : client_(std::move(client)) {}

  // The metadata value "universe/universe-domain" as read (the Credentials take an empty one
  // for the default universe domain); the default universe domain when the server says the value
  // is not defined; any other failure as it came. The first answer, a failure included, is kept
  // and given to every later call; only a failure that came with the end of the caller's own
  // context is not kept, so the next caller asks again.
  base::Result<std::string> GetProperty(const base::ContextPtr& ctx) const override;
  // The metadata client the value is read through.
  const metadata::ClientPtr& MetadataClient() const { return client_; }

 private:
  const metadata::ClientPtr client_;
  // Held across the metadata request, so concurrent first callers share it.
  mutable std::mutex mu_;
  mutable std::optional<base::Result<std::string>> answer_;  // guarded by mu_
};

}  // namespace cloud::auth::internal
