// Telemetry of the transport's gRPC connections, chosen by the switches "METRICS", "TRACING" and
// "LOGGING" (hurm::IsFeatureEnabled):
//
//   - METRICS: a unary interceptor writes the server's host and port from the endpoint into the
//     TransportTelemetryData of the call's context;
//   - always (unless telemetry is disabled): the platform's client statistics handler, which
//     gives each call a span;
//   - TRACING or LOGGING: that handler wrapped in otelHandler, which adds the API's attributes to
//     the span (TRACING) and reports a failed call on the span (TRACING) and as one debug entry,
//     the actionable-error entry, on the options' logger (LOGGING).
//
// The interceptors find a call's context through telemetry::CallContextBinding
// (cloud/platform/telemetry/grpc_client.h). Telemetry never changes a call's outcome; values it
// cannot use (an endpoint without port, a resend count that is not an integer) are left out.
//
// Everything here holds no mutable state and may be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cloud/auth/grpctransport/options.h"
#include "cloud/platform/telemetry/telemetry.h"
#include "cloud/transport/hurm/telemetry.h"
#include "cloud/transport/internal/grpc_dial.h"

namespace cloud::auth::grpctransport {

// `opts` with the telemetry options of a connection to `endpoint` appended (unchanged when
// `o.DisableTelemetry`).
std::vector<transport::internal::GRPCDialOption> addOpenTelemetryStatsHandler(
    std::vector<transport::internal::GRPCDialOption> opts, const Options& o, std::string_view endpoint);

// Writes `host` (when not empty) and `port` (when not 0) into the TransportTelemetryData of each
// unary call's context, if it carries one.
std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> openTelemetryUnaryClientInterceptor(
    std::string host, std::int64_t port);

// The platform's client statistics handler, enriched with the API's attributes and error reports.
class otelHandler final : public platform::telemetry::StatsHandler {
 public:
  // `logger` already carries the static attributes; null logs nothing.
  otelHandler(std::shared_ptr<platform::telemetry::StatsHandler> handler,
              std::shared_ptr<const transport::hurm::internallog::Logger> logger,
              std::vector<platform::telemetry::Attribute> staticAttrs)
      : handler_(std::move(handler)), logger_(std::move(logger)), staticAttrs_(std::move(staticAttrs)) {}

  base::ContextPtr TagRPC(base::ContextPtr ctx, const platform::telemetry::RPCTagInfo& info) override;
  void HandleRPC(const base::ContextPtr& ctx, const platform::telemetry::RPCStats& stats) override;
  base::ContextPtr TagConn(base::ContextPtr ctx, const platform::telemetry::ConnTagInfo& info) override {
    return handler_->TagConn(std::move(ctx), info);
  }
  void HandleConn(const base::ContextPtr& ctx, const platform::telemetry::ConnStats& stats) override {
    handler_->HandleConn(ctx, stats);
  }

 private:
  void handleRPCError(const base::ContextPtr& ctx, const base::Error& err, const platform::telemetry::SpanPtr& span,
                      const transport::hurm::internallog::Logger* logger) const;
  static void handleRPCSuccess(const platform::telemetry::SpanPtr& span);

  const std::shared_ptr<platform::telemetry::StatsHandler> handler_;
  const std::shared_ptr<const transport::hurm::internallog::Logger> logger_;
  const std::vector<platform::telemetry::Attribute> staticAttrs_;
};

// The actionable-error entry: one debug record of a failed call on `logger`.
void logActionableError(const base::ContextPtr& ctx, const transport::hurm::internallog::Logger& logger,
                        const std::string& errorType, const std::string& statusCode,
                        const std::string& statusMessage, const std::string& errorDomain,
                        const std::optional<std::map<std::string, std::string>>& errorMetadata);

}  // namespace cloud::auth::grpctransport
