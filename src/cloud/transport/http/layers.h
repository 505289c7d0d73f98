// The request layers that NewClient (http.h) stacks on its base transport, for the client
// constructors of this package and their tests.
//
// Every layer is immutable once built and may be used by any number of threads at once; a
// layer that changes a request changes a copy, so concurrent requests never share what it
// writes.
#pragma once

#include <memory>
#include <string>

#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/http/transport.h"
#include "cloud/transport/internal/cert/cert.h"
#include "cloud/transport/ssa/ssa.h"

namespace cloud::transport::http {

// Adds the fixed request parameters: "User-Agent" (replacing the request's own),
// "X-Hlvn-User-Project" and "X-Hlvn-Request-Reason", each only when its value is not empty.
class parameterTransport final : public platform::http::RoundTripper {
 public:
  parameterTransport(std::string user_agent, std::string quota_project, std::string request_reason,
                     std::shared_ptr<platform::http::RoundTripper> base)
      : userAgent_(std::move(user_agent)),
        quotaProject_(std::move(quota_project)),
        requestReason_(std::move(request_reason)),
        base_(std::move(base)) {}

  // "transport: no Transport specified" without a base; else the base's answer unchanged.
  base::Result<platform::http::Response> RoundTrip(const platform::http::Request& req) override;
  void CloseIdleConnections() override;

 private:
  const std::string userAgent_;
  const std::string quotaProject_;
  const std::string requestReason_;
  const std::shared_ptr<platform::http::RoundTripper> base_;
};

// The base transport of an API client: a new transport (a pool of its own) with
// internal::FallbackTransportOptions, presenting `client_cert_source`'s certificate when a
// server asks for one (server verification stays on). With `dial_tls_context` set, the
// secure-session agent sets up the TLS of its connections instead (ssa/httpdial).
std::shared_ptr<platform::http::RoundTripper> defaultBaseTransport(
    internal::cert::SourcePtr client_cert_source, ssa::DialTLSContextFunc dial_tls_context);

}  // namespace cloud::transport::http
