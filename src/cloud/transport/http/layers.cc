/*
 * Supplies the base transport of an HTTP client and a layer that sets fixed headers on a copy of
 * the request before passing it to the transport beneath.
 */
#include "cloud/transport/http/layers.h"

#include "base/format.h"
#include "cloud/transport/internal/transport_defaults.h"
#include "cloud/transport/ssa/httpdial/httpdial.h"

namespace cloud::transport::http {
namespace phttp = platform::http;

base::Result<phttp::Response> parameterTransport::RoundTrip(const phttp::Request& req) {
  if (!base_) return base::Fail(base::Error("transport: no Transport specified"));
  phttp::Request copy = req;
  // An empty value leaves a header of that name already in the request as it was, rather than
  // clearing it.
  if (!userAgent_.empty()) copy.header.Set("User-Agent", userAgent_);
  if (!quotaProject_.empty()) copy.header.Set("X-Hlvn-User-Project", quotaProject_);
  if (!requestReason_.empty()) copy.header.Set("X-Hlvn-Request-Reason", requestReason_);
  return base_->RoundTrip(copy);
}

void parameterTransport::CloseIdleConnections() {
  // Without a base this does nothing, whereas RoundTrip returns an error.
  if (base_) base_->CloseIdleConnections();
}

std::shared_ptr<phttp::RoundTripper> defaultBaseTransport(internal::cert::SourcePtr client_cert_source,
                                                          ssa::DialTLSContextFunc dial_tls_context) {
  phttp::TransportOptions options = internal::FallbackTransportOptions();
  // The dialer takes precedence: this returns before the certificate step, so with both arguments
  // set client_cert_source goes unused.
  if (dial_tls_context) return ssa::httpdial::NewTransport(std::move(dial_tls_context), std::move(options));
  // A null source leaves client_certificate as FallbackTransportOptions returned it.
  if (client_cert_source) options.client_certificate = internal::cert::HTTPClientCertificate(client_cert_source);
  return std::make_shared<phttp::Transport>(std::move(options));
}

}  // namespace cloud::transport::http
