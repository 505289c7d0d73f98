/*
 * Puts two layers over a base transport: the platform wrapper on the outside, which opens the
 * client span, and under it an attribute layer that finds that span in the request's context. The
 * attribute layer describes the request before sending it and looks at the answer afterwards.
 * Transport errors and error answers with a large or absent body are reported on the spot through
 * logAndSpanError. A small error body is instead swapped for a wrapper that collects bytes as the
 * caller reads and calls logAndSpanError later, from the caller's own Read or Close. That wrapper
 * holds the code's one piece of changing state, guarded by its mutex.
 */
#include "cloud/auth/httptransport/telemetry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/eof.h"
#include "cloud/platform/telemetry/http_transport.h"
#include "cloud/transport/halvaneapi/error.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/error_type.h"
#include "cloud/transport/hurm/features.h"
#include "cloud/transport/hurm/telemetry.h"

namespace cloud::auth::httptransport {
namespace {

namespace phttp = platform::http;
namespace ptel = platform::telemetry;
namespace hurm = ::cloud::transport::hurm;
namespace ilog = hurm::internallog;

// The attributes a client names itself by, in the order they are written.
constexpr std::array<std::string_view, 6> kStaticAttributeKeys = {
    "hwnx.client.service", "hwnx.client.version",  "hwnx.client.repo",
    "hwnx.client.artifact", "hwnx.client.language", "url.domain",
};

// Accepts a value only when the whole text is a decimal number: "443" gives 443, while "", "80a",
// "+5" and a number too large for 64 bits give nullopt. A leading minus sign is accepted.
std::optional<std::int64_t> parseInt(std::string_view s) {
  std::int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// The call-context values the reports use; each is absent when the context has none.
struct CallValues {
  std::optional<std::string> resource_name;
  std::optional<std::int64_t> resend_count;
  std::optional<std::string> url_template;
  std::optional<std::string> rpc_method;

  explicit CallValues(const base::ContextPtr& ctx)
      : resource_name(hurm::callctx::TelemetryFromContext(ctx, "resource_name")),
        url_template(hurm::callctx::TelemetryFromContext(ctx, "url_template")),
        rpc_method(hurm::callctx::TelemetryFromContext(ctx, "rpc_method")) {
    // The context holds the count as text. Text that is not a number leaves resend_count absent,
    // just as if the context had no such value.
    if (auto text = hurm::callctx::TelemetryFromContext(ctx, "resend_count")) resend_count = parseInt(*text);
  }
};

// Gives a bare status the same error type that a decoded error body has, so logAndSpanError treats
// both alike.
base::Error httpAPIError(int code, std::string message) {
  auto e = std::make_shared<transport::halvaneapi::Error>();
  e->Code = code;
  e->Message = std::move(message);
  return transport::halvaneapi::AsError(std::move(e));
}

// Wraps an error response's body: the caller reads it as before, while the first bytes are kept
// for the report, made once at the end of data, at the size limit or at Close.
class errorTrackingBody final : public phttp::Body {
 public:
  // The status fields and the header are copied because the response itself goes back to the
  // caller, who may change or destroy it long before the report is made. The request is kept by
  // value for the same reason.
  errorTrackingBody(std::unique_ptr<phttp::Body> body, phttp::Request req, const phttp::Response& resp,
                    ptel::SpanPtr span, ilog::LoggerPtr logger)
      : body_(std::move(body)),
        req_(std::move(req)),
        status_code_(resp.status_code),
        status_(resp.status),
        header_(resp.header),
        span_(std::move(span)),
        logger_(std::move(logger)) {}

  base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    // Reads before taking mu_, so a Close from another thread is not held up behind a read that
    // waits for the network.
    base::Result<std::size_t> n = body_->Read(buf);
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!recorded_) {
        if (n) {
          // The subtraction cannot wrap around: buf_ never exceeds the limit, and reaching it sets
          // recorded_, which ends the copying. With 8000 bytes held and 500 just read, 192 are
          // kept and the caller still gets its 500.
          const std::size_t keep = std::min(*n, kMaxErrorBodyTrack - buf_.size());
          buf_.append(reinterpret_cast<const char*>(buf.data()), keep);
        }
        // The end of data itself; any other read failure leaves the report to Close.
        const bool eof = !n && !n.error().cause() && base::Is(n.error(), base::kErrEOF);
        // Deciding and setting recorded_ under one lock is what makes the report single: of a Read
        // and a Close that race, just the first to get here or to the same step in Close sees it
        // unset.
        if (eof || buf_.size() >= kMaxErrorBodyTrack) report = recorded_ = true;
      }
    }
    // Called after the lock is released, since the report decodes the body and calls the logger
    // and the span.
    if (report) recordError();
    return n;
  }

  base::Error Close() override {
    bool was_recorded = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      was_recorded = recorded_;
      // Set before the inner body is closed, so a Read that this close wakes up finds recorded_
      // set and neither appends to buf_ nor reports.
      recorded_ = true;
    }
    // A repeated Close is still passed on to the inner body; recorded_ suppresses just the second
    // report.
    base::Error err = body_->Close();
    if (!was_recorded) recordError();
    return err;
  }

 private:
  // Runs once, outside mu_: the buffer is no longer written once recorded_ is set.
  void recordError() {
    // The fallback when no bytes were kept, as when the body is closed unread: the message is then
    // the status line, for example "404 Not Found".
    base::Error err = httpAPIError(status_code_, status_);
    if (!buf_.empty()) {
      phttp::Response copy;
      copy.status_code = status_code_;
      copy.status = status_;
      copy.header = header_;
      // The length is that of the kept bytes, not the one the server declared, so the copy agrees
      // with the buffer checked next to it.
      copy.content_length = static_cast<std::int64_t>(buf_.size());
      base::Error checked = transport::halvaneapi::CheckResponseWithBody(copy, buf_);
      // Three outcomes: a decoded API error with a message is used as it is, one without a message
      // gets the status line, and an error of another kind has its text put into an API error with
      // the response's code. If the check returns no error, the fallback above stands.
      if (const auto* api = base::As<transport::halvaneapi::Error>(checked)) {
        if (api->Message.empty()) {
          // The decoded error is reached through a const pointer into checked, so the message is
          // filled in on a copy.
          auto filled = std::make_shared<transport::halvaneapi::Error>(*api);
          filled->Message = status_;
          err = transport::halvaneapi::AsError(std::move(filled));
        } else {
          err = checked;
        }
      } else if (checked) {
        err = httpAPIError(status_code_, checked.message());
      }
    }
    // The caller owns the real response by now; logAndSpanError needs no more than the status from
    // it. The empty transport error marks this as a failure the server answered.
    phttp::Response status_only;
    status_only.status_code = status_code_;
    status_only.status = status_;
    logAndSpanError(req_, &status_only, err, base::Error(), span_, logger_);
  }

  // The const members are set once and read without mu_. span_ and logger_ may each be null, but
  // the transport creates this object only when at least one is set.
  const std::unique_ptr<phttp::Body> body_;
  const phttp::Request req_;
  const int status_code_;
  const std::string status_;
  const phttp::Header header_;
  const ptel::SpanPtr span_;
  const ilog::LoggerPtr logger_;

  std::mutex mu_;  // guards buf_ and recorded_
  // Holds at most kMaxErrorBodyTrack bytes.
  std::string buf_;
  // Goes from false to true once and is never reset.
  bool recorded_ = false;
};

// Keeps no state between requests: its members are const and whatever belongs to one call lives in
// locals or in the error body, so concurrent calls do not meet here.
class otelAttributeTransport final : public phttp::RoundTripper {
 public:
  otelAttributeTransport(std::shared_ptr<phttp::RoundTripper> base, ilog::LoggerPtr logger, TelemetrySwitches sw)
      : base_(std::move(base)), logger_(std::move(logger)), sw_(sw) {}

  base::Result<phttp::Response> RoundTrip(const phttp::Request& req) override {
    ptel::SpanPtr span;
    if (sw_.tracing) {
      // A span that is not recording is treated as no span, which saves building attributes that
      // would be dropped.
      if (ptel::SpanPtr s = ptel::SpanFromContext(req.ctx); s && s->IsRecording()) span = std::move(s);
    }
    if (span) {
      const CallValues values(req.ctx);
      std::vector<ptel::Attribute> attrs{ptel::StringAttr("rpc.system.name", "http")};
      if (values.resource_name) attrs.push_back(ptel::StringAttr("hwnx.resource.destination.id", *values.resource_name));
      if (values.resend_count) attrs.push_back(ptel::IntAttr("http.request.resend_count", *values.resend_count));
      if (values.url_template) {
        attrs.push_back(ptel::StringAttr("url.template", *values.url_template));
        // Replaces the span's name with method and template, such as "GET /b/{bucket}". Without a
        // template the name stays as it was.
        span->SetName(req.method + " " + *values.url_template);
      }
      span->SetAttributes(attrs);
    }

    std::shared_ptr<hurm::TransportTelemetryData> data;
    if (sw_.metrics) {
      data = hurm::ExtractTransportTelemetry(req.ctx);
      // Recorded before sending, so a call that fails without an answer still has its server
      // address.
      if (data) recordServer(req.url, *data);
    }

    base::Result<phttp::Response> resp = base_->RoundTrip(req);

    if (data && resp) data->SetHTTPStatusCode(resp->status_code);
    ilog::LoggerPtr logger;
    // A logger that does not take debug entries counts as none, so error bodies are not buffered
    // for an entry that would never be written.
    if (sw_.logging && logger_ && logger_->Enabled(req.ctx, ilog::Level::kDebug)) logger = logger_;
    // With nobody to report to, the answer goes back with its body unwrapped.
    if (!span && !logger) return resp;

    if (!resp) {
      // Passing the same error twice is how logAndSpanError learns that there was no answer.
      logAndSpanError(req, nullptr, resp.error(), resp.error(), span, logger);
      return resp;
    }
    const int code = resp->status_code;
    if (code >= 400) {
      // A declared length of exactly 8192 is still wrapped; 8193 is reported at once from the
      // status line and its body is left alone, as its kept part would be cut short.
      if (resp->body && resp->content_length <= static_cast<std::int64_t>(kMaxErrorBodyTrack)) {
        // An undeclared length (-1) counts as small: the body keeps at most the limit anyway.
        resp->body = std::make_unique<errorTrackingBody>(std::move(resp->body), req, *resp, span, logger);
      } else {
        logAndSpanError(req, &*resp, httpAPIError(code, resp->status), base::Error(), span, logger);
      }
    } else if (span) {
      const std::vector<ptel::Attribute> status{ptel::IntAttr("http.response.status_code", code)};
      span->SetAttributes(status);
    }
    return resp;
  }

  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  static void recordServer(const platform::url::URL& url, hurm::TransportTelemetryData& data) {
    if (std::string host = url.Hostname(); !host.empty()) data.SetServerAddress(std::move(host));
    std::string port = url.Port();
    if (port.empty()) {
      // The scheme supplies the port when the URL names none. For another scheme the text stays
      // empty, parseInt gives nothing and no port is recorded.
      if (url.scheme == "https") port = "443";
      if (url.scheme == "http") port = "80";
    }
    if (auto p = parseInt(port)) data.SetServerPort(*p);
  }

  const std::shared_ptr<phttp::RoundTripper> base_;
  const ilog::LoggerPtr logger_;
  const TelemetrySwitches sw_;
};

}  // namespace

TelemetrySwitches TelemetrySwitches::FromFeatures() {
  // The values fill the struct by position, so their order must match the fields: metrics,
  // tracing, logging.
  return {hurm::IsFeatureEnabled("METRICS"), hurm::IsFeatureEnabled("TRACING"), hurm::IsFeatureEnabled("LOGGING")};
}

std::shared_ptr<phttp::RoundTripper> addOpenTelemetryTransport(std::shared_ptr<phttp::RoundTripper> rt,
                                                               const Options& opts) {
  // Checked here as well as in the other overload, so the features are not looked up when
  // telemetry is disabled.
  if (opts.DisableTelemetry) return rt;
  return addOpenTelemetryTransport(std::move(rt), opts, TelemetrySwitches::FromFeatures());
}

std::shared_ptr<phttp::RoundTripper> addOpenTelemetryTransport(std::shared_ptr<phttp::RoundTripper> rt,
                                                               const Options& opts, TelemetrySwitches sw) {
  if (opts.DisableTelemetry) return rt;
  ilog::LoggerPtr logger = sw.logging ? ilog::New(opts.Logger) : nullptr;
  std::vector<ptel::Attribute> span_attrs;
  if (opts.InternalOptions) {
    std::vector<ilog::Attr> log_attrs;
    for (std::string_view key : kStaticAttributeKeys) {
      // Just the listed keys are picked out; other entries of the map are ignored, and a listed
      // key that is missing is skipped.
      auto it = opts.InternalOptions->TelemetryAttributes.find(std::string(key));
      if (it == opts.InternalOptions->TelemetryAttributes.end()) continue;
      log_attrs.push_back(ilog::StringAttr(it->first, it->second));
      if (sw.tracing) span_attrs.push_back(ptel::StringAttr(it->first, it->second));
    }
    if (logger && !log_attrs.empty()) logger = logger->With(std::move(log_attrs));
  }
  // With the three switches off this layer is left out, yet the platform wrapper below is still
  // added.
  if (sw.metrics || sw.tracing || sw.logging) {
    rt = std::make_shared<otelAttributeTransport>(std::move(rt), std::move(logger), sw);
  }
  ptel::HTTPTransportOptions wrapper;
  wrapper.span_start_attributes = std::move(span_attrs);
  return ptel::NewHTTPTransport(std::move(rt), std::move(wrapper));
}

void logAndSpanError(const phttp::Request& req, const phttp::Response* resp, const base::Error& err,
                     const base::Error& transport_err, const ptel::SpanPtr& span, const ilog::LoggerPtr& logger) {
  const int status = resp ? resp->status_code : 0;
  hurm::TelemetryErrorInfo info = hurm::ExtractTelemetryErrorInfo(req.ctx, err);
  // A generic API error type says little, so the status replaces it, for example "404". A more
  // specific type taken from the error is kept.
  if (!transport_err && resp && status >= 400 && info.ErrorType == hurm::kHTTPAPIErrorTypeName) {
    info.ErrorType = std::to_string(status);
  }
  if (logger) {
    const CallValues values(req.ctx);
    std::vector<ilog::Attr> attrs{ilog::StringAttr("rpc.system.name", "http")};
    // A status of 0 means there was no response, so the attribute is left out.
    if (status > 0) attrs.push_back(ilog::IntAttr("http.response.status_code", status));
    if (values.resend_count) attrs.push_back(ilog::IntAttr("http.request.resend_count", *values.resend_count));
    if (values.url_template) attrs.push_back(ilog::StringAttr("url.template", *values.url_template));
    attrs.push_back(ilog::StringAttr("http.request.method", req.method));
    if (values.rpc_method) attrs.push_back(ilog::StringAttr("rpc.method", *values.rpc_method));
    if (values.resource_name) attrs.push_back(ilog::StringAttr("hwnx.resource.destination.id", *values.resource_name));
    if (!info.ErrorDomain.empty()) attrs.push_back(ilog::StringAttr("hwnx.errors.domain", info.ErrorDomain));
    if (info.ErrorMetadata) {
      for (const auto& [k, v] : *info.ErrorMetadata) attrs.push_back(ilog::StringAttr("hwnx.errors.metadata." + k, v));
    }
    attrs.push_back(ilog::StringAttr("error.type", info.ErrorType));
    if (!info.StatusCode.empty()) attrs.push_back(ilog::StringAttr("rpc.response.status_code", info.StatusCode));
    // The error's own message becomes the entry's message; the fixed text stands in when it is
    // empty.
    logger->Debug(req.ctx, info.StatusMessage.empty() ? "API call failed" : info.StatusMessage, std::move(attrs));
  }
  if (span) {
    std::vector<ptel::Attribute> attrs;
    // A transport error has no status to give, so the span gets the error's type name as
    // exception.type instead.
    if (transport_err) {
      attrs = {ptel::StringAttr("error.type", info.ErrorType), ptel::StringAttr("status.message", info.StatusMessage),
               ptel::StringAttr("exception.type", std::string(hurm::ErrorTypeName(transport_err)))};
    } else {
      attrs = {ptel::IntAttr("http.response.status_code", status), ptel::StringAttr("error.type", info.ErrorType),
               ptel::StringAttr("status.message", info.StatusMessage)};
    }
    span->SetAttributes(attrs);
  }
}

}  // namespace cloud::auth::httptransport
