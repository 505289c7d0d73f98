#include "cloud/platform/telemetry/http_transport.h"

#include "cloud/platform/url/url.h"

namespace cloud::platform::telemetry {
namespace {

class Transport final : public http::RoundTripper {
 public:
  Transport(std::shared_ptr<http::RoundTripper> base, HTTPTransportOptions options)
      : base_(std::move(base)), options_(std::move(options)) {}

  base::Result<http::Response> RoundTrip(const http::Request& req) override {
    auto tracer = GetTracerProvider()->GetTracer(kInstrumentationScope);
    std::vector<Attribute> attrs = options_.span_start_attributes;
    attrs.push_back(StringAttr("http.request.method", req.method));
    attrs.push_back(StringAttr("url.full", url::Redact(req.url.String())));
    auto [ctx, span] = StartSpan(*tracer, req.ctx, "HTTP " + req.method, attrs);
    auto resp = base_->RoundTrip(req.WithContext(ctx));
    if (!resp) {
      span->RecordError(resp.error());
      span->SetStatus(StatusCode::kError, resp.error().message());
    } else {
      const Attribute status[] = {IntAttr("http.response.status_code", resp->status_code)};
      span->SetAttributes(status);
      if (resp->status_code >= 400) span->SetStatus(StatusCode::kError, "");
    }
    if (resp && resp->body) {
      // The exchange lasts until the caller is done with the body: layers beneath may still add
      // what they learn from it (the decoded error of a failed call) while it is read.
      resp->body = http::WithCloseFunc(std::move(resp->body), [span = span] { span->End(); });
    } else {
      span->End();
    }
    return resp;
  }

  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  std::shared_ptr<http::RoundTripper> base_;
  HTTPTransportOptions options_;
};

}  // namespace

std::shared_ptr<http::RoundTripper> NewHTTPTransport(std::shared_ptr<http::RoundTripper> base,
                                                     HTTPTransportOptions options) {
  return std::make_shared<Transport>(std::move(base), std::move(options));
}

}  // namespace cloud::platform::telemetry
