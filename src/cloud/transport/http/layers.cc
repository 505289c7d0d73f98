#include "cloud/transport/http/layers.h"

#include "base/format.h"
#include "cloud/transport/internal/transport_defaults.h"

namespace cloud::transport::http {
namespace phttp = platform::http;

base::Result<phttp::Response> parameterTransport::RoundTrip(const phttp::Request& req) {
  if (!base_) return base::Fail(base::Error("transport: no Transport specified"));
  phttp::Request copy = req;
  if (!userAgent_.empty()) copy.header.Set("User-Agent", userAgent_);
  if (!quotaProject_.empty()) copy.header.Set("X-Hlvn-User-Project", quotaProject_);
  if (!requestReason_.empty()) copy.header.Set("X-Hlvn-Request-Reason", requestReason_);
  return base_->RoundTrip(copy);
}

void parameterTransport::CloseIdleConnections() {
  if (base_) base_->CloseIdleConnections();
}

namespace {

// The transport of a client whose connections the secure-session agent sets up. libcurl cannot
// send over a connection made elsewhere, so no request goes out directly in its place: the
// dialer is asked for the request's host and port, and its error, or else the refusal, fails the
// request.
class dialerTransport final : public phttp::RoundTripper {
 public:
  explicit dialerTransport(internal::DialTLSContextFunc dial) : dial_(std::move(dial)) {}

  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    std::string address = req.url.host;
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || address.ends_with(']')) {
      address += req.url.scheme == "http" ? ":80" : ":443";
    }
    if (base::Error err = dial_(req.ctx, "tcp", address)) return base::Fail(err);
    return base::Fail(base::Errorf(
        "transport: this HTTP transport cannot send over the secure session agent's connection to %s", address));
  }

 private:
  const internal::DialTLSContextFunc dial_;
};

}  // namespace

std::shared_ptr<phttp::RoundTripper> defaultBaseTransport(internal::cert::SourcePtr client_cert_source,
                                                          internal::DialTLSContextFunc dial_tls_context) {
  phttp::TransportOptions options = internal::FallbackTransportOptions();
  if (dial_tls_context) {
    return std::make_shared<dialerTransport>(std::move(dial_tls_context));
  }
  if (client_cert_source) options.client_certificate = internal::cert::HTTPClientCertificate(client_cert_source);
  return std::make_shared<phttp::Transport>(std::move(options));
}

}  // namespace cloud::transport::http
