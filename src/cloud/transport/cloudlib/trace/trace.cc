/*
 * Opens a telemetry span, hands it on inside a context, and later closes the span found in that
 * context. Callers pair the two calls by giving EndSpan the context that StartSpan returned.
 */
#include "cloud/transport/cloudlib/trace/trace.h"

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/platform/telemetry/telemetry.h"
#include "cloud/transport/halvaneapi/error.h"

namespace cloud::transport::cloudlib::trace {

namespace telemetry = platform::telemetry;

base::ContextPtr StartSpan(const base::ContextPtr& ctx, std::string_view name) {
  std::shared_ptr<telemetry::Tracer> tracer = telemetry::GetTracerProvider()->GetTracer(kInstrumentationScope);
  return telemetry::StartSpan(*tracer, ctx, name).first;
}

void EndSpan(const base::ContextPtr& ctx, const base::Error& err) {
  telemetry::SpanPtr span = telemetry::SpanFromContext(ctx);
  if (err) {
    span->SetStatus(telemetry::StatusCode::kError, toOpenTelemetryStatusDescription(err));
    span->RecordError(err);
  }
  span->End();
}

std::string toOpenTelemetryStatusDescription(const base::Error& err) {
  // An HTTP error wins even when its Message is empty, which gives an empty description instead of
  // falling through to the later choices.
  if (const auto* http = base::As<halvaneapi::Error>(err)) return http->Message;
  if (const auto* status = base::grpcstatus::FindStatus(err)) return status->message;
  return err.message();
}

}  // namespace cloud::transport::cloudlib::trace
