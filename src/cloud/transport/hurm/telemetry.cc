/*
 * Reports a finished call as one duration measurement with attributes that describe its outcome. A
 * shared record travels in the context: InjectTransportTelemetry puts it there, whoever holds the
 * context can fill in the server's address, port and HTTP status, and recordMetric reads it back
 * at the end. recordMetric must therefore get the context that carries the record, or one derived
 * from it. ExtractTelemetryErrorInfo turns the error and the context's state into the error
 * attributes.
 */
#include "cloud/transport/hurm/telemetry.h"

#include <any>
#include <array>
#include <string_view>
#include <utility>

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/hurm/apierror/apierror.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/error_type.h"

namespace cloud::transport::hurm {
namespace {

namespace telemetry = platform::telemetry;

struct Key {
  const char* what;
};
// The context finds the value by this object's address, so storing and looking up must both use
// this one key; the text plays no part.
constexpr Key kTransportTelemetryKey{"hurm transport telemetry"};

// The index is the numeric gRPC code, so the order is fixed: entry 14 is UNAVAILABLE.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",
    "CANCELED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

constexpr int kUnknown = 2;
constexpr int kInternal = 13;

}  // namespace

base::ContextPtr InjectTransportTelemetry(base::ContextPtr ctx, std::shared_ptr<TransportTelemetryData> data) {
  return base::WithValue(std::move(ctx), &kTransportTelemetryKey, std::move(data));
}

std::shared_ptr<TransportTelemetryData> ExtractTransportTelemetry(const base::ContextPtr& ctx) {
  const std::any* v = ctx->Value(&kTransportTelemetryKey);
  // The cast throws if another type is stored under the key, so the value must be exactly this
  // shared_ptr. Without a value the result is null.
  return v ? std::any_cast<std::shared_ptr<TransportTelemetryData>>(*v) : nullptr;
}

std::string grpcCodeToStatusString(int code) {
  if (code < 0 || code >= static_cast<int>(kCodeNames.size())) return "UNKNOWN";
  return std::string(kCodeNames[static_cast<std::size_t>(code)]);
}

TelemetryErrorInfo ExtractTelemetryErrorInfo(const base::ContextPtr& ctx, const base::Error& err) {
  TelemetryErrorInfo info;
  if (!err) {
    info.StatusCode = "OK";
    return info;
  }
  const base::grpcstatus::GrpcStatus* status = base::grpcstatus::FindStatus(err);
  // Without a gRPC status, a cancel counts as 1, a passed deadline as 4 and the rest as UNKNOWN.
  int code = kUnknown;
  if (status != nullptr) {
    code = status->code;
  } else if (base::Is(err, base::kErrCanceled)) {
    code = 1;
  } else if (base::Is(err, base::kErrDeadlineExceeded)) {
    code = 4;
  }
  info.StatusCode = grpcCodeToStatusString(code);

  // The context's end outranks the status: UNAVAILABLE arriving after the deadline gives
  // CLIENT_TIMEOUT as the type, while StatusCode stays UNAVAILABLE. UNKNOWN and INTERNAL say too
  // little to serve as a type, so the name of the error's type stands in.
  const base::Error ctx_err = ctx->Err();
  if (base::Is(ctx_err, base::kErrDeadlineExceeded)) {
    info.ErrorType = "CLIENT_TIMEOUT";
  } else if (base::Is(ctx_err, base::kErrCanceled)) {
    info.ErrorType = "CLIENT_CANCELLED";
  } else if (status != nullptr && code != kUnknown && code != kInternal) {
    info.ErrorType = info.StatusCode;
  } else {
    info.ErrorType = std::string(ErrorTypeName(err));
  }
  info.StatusMessage = status != nullptr ? status->message : err.message();

  // Details from the API replace what was chosen above, even a client timeout. The reason comes
  // first, then the HTTP code, so a 404 without a reason gives "404". An HTTP error without a
  // message clears StatusMessage instead of keeping the raw text.
  if (auto api = apierror::ParseError(err, /*wrap=*/false)) {
    const bool from_http = api->HTTPCode() > 0;
    if (std::string reason = api->Reason(); !reason.empty()) {
      info.ErrorType = std::move(reason);
    } else if (from_http) {
      info.ErrorType = std::to_string(api->HTTPCode());
    }
    if (std::string message = api->Message(); !message.empty()) {
      info.StatusMessage = std::move(message);
    } else if (from_http) {
      info.StatusMessage.clear();
    }
    info.ErrorDomain = api->Domain();
    info.ErrorMetadata = api->Metadata();
  }
  return info;
}

void recordMetric(const base::ContextPtr& ctx, base::Duration elapsed, const base::Error& err,
                  const CallSettings& settings) {
  const std::shared_ptr<const ClientMetrics>& metrics = settings.clientMetrics;
  if (!metrics || !metrics->has_get()) return;
  std::shared_ptr<telemetry::Float64Histogram> histogram = metrics->durationHistogram();
  if (!histogram) return;
  // Detached from the call's cancellation, so the measurement can still be recorded after the
  // call's context has ended.
  const base::ContextPtr record_ctx = base::WithoutCancel(ctx);

  std::vector<telemetry::Attribute> attrs = metrics->attributes();
  attrs.reserve(attrs.size() + 5);
  // Classified in the call's own context, so a call cut short by its deadline or a cancel is
  // told apart from a failure of the server.
  const TelemetryErrorInfo info = ExtractTelemetryErrorInfo(ctx, err);
  if (std::shared_ptr<TransportTelemetryData> data = ExtractTransportTelemetry(ctx)) {
    if (!data->ServerAddress().empty()) attrs.push_back(telemetry::StringAttr("server.address", data->ServerAddress()));
    if (data->ServerPort() != 0) attrs.push_back(telemetry::IntAttr("server.port", data->ServerPort()));
    if (data->HTTPStatusCode() != 0) {
      attrs.push_back(telemetry::IntAttr("http.response.status_code", data->HTTPStatusCode()));
    }
  }
  // Left out on success, where ErrorType is empty. The tests look attributes up by position, so
  // the order of these pushes matters.
  if (!info.ErrorType.empty()) attrs.push_back(telemetry::StringAttr("error.type", info.ErrorType));
  attrs.push_back(telemetry::StringAttr("rpc.response.status_code", info.StatusCode));
  for (auto [name, attr] : {std::pair{"rpc_method", "rpc.method"}, std::pair{"url_template", "url.template"}}) {
    if (auto value = callctx::TelemetryFromContext(ctx, name); value && !value->empty()) {
      attrs.push_back(telemetry::StringAttr(attr, std::move(*value)));
    }
  }
  // Whole seconds and the remainder are converted separately to keep precision: 3,250,000,000 ns
  // gives 3 + 0.25.
  const std::int64_t nanos = elapsed.count();
  const double seconds = static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
  histogram->Record(record_ctx, seconds, attrs);
}

}  // namespace cloud::transport::hurm
