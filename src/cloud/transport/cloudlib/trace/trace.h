// Telemetry spans around the cloud libraries' client operations, on the process-wide tracer
// provider (a no-op unless an embedding program or a test installs another).
//
// Any thread; a span is carried in the context that StartSpan returns.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace cloud::transport::cloudlib::trace {

// The instrumentation scope of the cloud libraries' tracer.
inline constexpr std::string_view kInstrumentationScope = "cloud/transport/cloudlib";

// Starts a span named `name` (child of the span of `ctx`, if any) and returns the context that
// carries it.
base::ContextPtr StartSpan(const base::ContextPtr& ctx, std::string_view name);

// Ends the span of `ctx` (nothing recorded when there is none). A non-empty `err` first sets the
// span's status to error, described by toOpenTelemetryStatusDescription, and is recorded on it.
void EndSpan(const base::ContextPtr& ctx, const base::Error& err);

// The Message of the HTTP API error along `err`'s chain, else the message of the gRPC status it
// carries, else its text.
std::string toOpenTelemetryStatusDescription(const base::Error& err);

}  // namespace cloud::transport::cloudlib::trace
