// option: the client options an application passes to a cloud API client to describe the
// connection it wants. Each option writes into the DialSettings record that the transport
// constructors build from the option list (in list order: a later option overwrites a field an
// earlier one set; dial options accumulate).
//
// Options are immutable once made and may be applied to any number of records, from any thread.
// Client libraries define option kinds of their own on internaloption::EmbeddableAdapter and
// find them in the list with dynamic_cast.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cloud/transport/internal/settings.h"

namespace cloud::transport::option {

class ClientOption {
 public:
  virtual ~ClientOption() = default;
  // Writes this option's value into `settings`. Cannot fail.
  virtual void Apply(internal::DialSettings& settings) const = 0;
};
using ClientOptionPtr = std::shared_ptr<const ClientOption>;

// A zeroed record with `options` applied in order (null entries are skipped); not validated.
internal::DialSettings ApplyOptions(std::span<const ClientOptionPtr> options);

// The endpoint: a full URL, or a host with an optional port merged into the default endpoint.
ClientOptionPtr WithEndpoint(std::string url);
// The OAuth 2.0 scopes to ask for (the option keeps its own copy).
ClientOptionPtr WithScopes(std::vector<std::string> scopes);
ClientOptionPtr WithUserAgent(std::string user_agent);
// A ready HTTP client, used unchanged; the caller keeps sharing it.
ClientOptionPtr WithHTTPClient(std::shared_ptr<const platform::http::Client> client);
// One more gRPC dial option, applied after the transport's own and the earlier ones.
ClientOptionPtr WithGRPCDialOption(internal::GRPCDialOption dial_option);
// Send no credentials at all.
ClientOptionPtr WithoutAuthentication();
// Credentials of the system's own credential library, used as they are.
ClientOptionPtr WithAuthCredentials(std::shared_ptr<const auth::Credentials> credentials);

}  // namespace cloud::transport::option
