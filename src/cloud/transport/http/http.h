// http: the authenticated HTTP client of a cloud JSON or XML API, and the endpoint its requests
// go to, as a list of client options describes them.
//
// The client's transport is a stack of request layers, from the outside in: authentication (an
// access token in "Authorization", or an API key in the "key" query parameter), telemetry, the
// fixed request parameters (User-Agent, X-Hlvn-User-Project, X-Hlvn-Request-Reason), and a base
// transport of its own (layers.h). The client may be used by any number of threads at once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cloud/auth/httptransport/options.h"
#include "cloud/platform/http/client.h"
#include "cloud/transport/internal/settings.h"
#include "cloud/transport/option/option.h"

namespace cloud::transport::http {

struct ClientAndEndpoint {
  std::shared_ptr<const platform::http::Client> client;
  // The endpoint the settings choose (default, mutual-TLS or the application's).
  std::string endpoint;
};

// The options applied in order and validated (the validation error is returned);
// "unsupported gRPC connection specified" with a gRPC connection. An HTTP client given by
// option comes back as the same object. Otherwise a new client: its credentials as
// internal::Creds resolves them (its error unchanged), or none with WithoutAuthentication.
// `ctx` bounds credential discovery and, for impersonated credentials, their token requests.
base::Result<ClientAndEndpoint> NewClient(const base::ContextPtr& ctx, std::span<const option::ClientOptionPtr> opts);

// The options of the credentials library's HTTP transport that `settings` translate to, for
// clients on the new credential library.
auth::httptransport::Options newAuthOptions(const internal::DialSettings& settings);

}  // namespace cloud::transport::http
