// The telemetry layers of the HTTP client: the platform's HTTP telemetry wrapper (a client span
// per request) over a layer that adds the API's own attributes to that span, fills the call's
// transport telemetry record and reports each failed call (a transport error, or a status of
// 400 or above) as span attributes and one debug log entry. The features METRICS, TRACING and
// LOGGING decide which parts are active.
//
// An error response whose body is small is reported when the caller has read it to its end (or
// its first 8192 bytes) or closes it, so the report carries the API's decoded error while the
// caller still reads every byte; a body that is neither read to the end nor closed is never
// reported. The layers never change the request's answer.
//
// Safe for concurrent use, as the layers beneath must be.
#pragma once

#include <cstddef>
#include <memory>

#include "base/error.h"
#include "cloud/auth/httptransport/options.h"
#include "cloud/platform/http/request.h"
#include "cloud/platform/http/round_tripper.h"
#include "cloud/platform/telemetry/telemetry.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::httptransport {

// The three telemetry features, as IsFeatureEnabled gives them.
struct TelemetrySwitches {
  bool metrics = false;
  bool tracing = false;
  bool logging = false;
  static TelemetrySwitches FromFeatures();
};

// At most this much of an error body is kept for its report.
inline constexpr std::size_t kMaxErrorBodyTrack = 8192;

// `rt` with the telemetry layers on top; `rt` itself with DisableTelemetry. The logger is the
// options' Logger (the default one when none) when LOGGING is on; with InternalOptions, the
// static attributes of TelemetryAttributes go on every log entry and, with TRACING, on every
// client span from its start.
std::shared_ptr<platform::http::RoundTripper> addOpenTelemetryTransport(std::shared_ptr<platform::http::RoundTripper> rt,
                                                                        const Options& opts);
std::shared_ptr<platform::http::RoundTripper> addOpenTelemetryTransport(std::shared_ptr<platform::http::RoundTripper> rt,
                                                                        const Options& opts, TelemetrySwitches switches);

// The report of one failed call: `resp` null for a transport error, which is then given both as
// `err` and `transport_err`. Writes the span's error attributes when `span` is given and one
// debug entry when `logger` is.
void logAndSpanError(const platform::http::Request& req, const platform::http::Response* resp, const base::Error& err,
                     const base::Error& transport_err, const platform::telemetry::SpanPtr& span,
                     const transport::hurm::internallog::LoggerPtr& logger);

}  // namespace cloud::auth::httptransport
