/*
 * Builds the dial options that observe gRPC calls and turns each call's outcome into span
 * attributes and debug log entries. addOpenTelemetryStatsHandler reads the switches while dialing
 * and appends interceptors to the option list. During a call, TagRPC lets the platform handler run
 * first and then adds request attributes to the span found in the returned context. HandleRPC acts
 * on the end event, reporting success or failure before it forwards the event. The same context
 * links these steps, so resource name, method and resend count must already be in it when the call
 * starts.
 */
#include "cloud/auth/grpctransport/telemetry.h"

#include <grpcpp/support/client_interceptor.h>

#include <array>
#include <charconv>

#include "cloud/auth/grpctransport/directpath.h"
#include "cloud/platform/telemetry/grpc_client.h"
#include "cloud/transport/hurm/callctx/callctx.h"
#include "cloud/transport/hurm/error_type.h"
#include "cloud/transport/hurm/features.h"
#include "cloud/transport/hurm/internallog/internallog.h"

namespace cloud::auth::grpctransport {
namespace {

namespace telemetry = platform::telemetry;
namespace hurm = transport::hurm;
namespace internallog = transport::hurm::internallog;
using ::grpc::experimental::ClientRpcInfo;
using ::grpc::experimental::InterceptionHookPoints;
using ::grpc::experimental::InterceptorBatchMethods;

// The keys of InternalOptions::TelemetryAttributes that become attributes, in their order.
constexpr std::array<std::string_view, 6> kStaticAttributeKeys = {
    "hwnx.client.service", "hwnx.client.version", "hwnx.client.repo",
    "hwnx.client.artifact", "hwnx.client.language", "url.domain",
};

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parseInt(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
  // second check keeps "+-5" from being read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Requiring the parse to reach the end rejects "2x", which would otherwise yield 2. A value
  // outside the 64-bit range sets ec and is rejected too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Absent and malformed counts both come back as nullopt, so callers simply omit the attribute.
std::optional<std::int64_t> resendCount(const base::ContextPtr& ctx) {
  std::optional<std::string> text = hurm::callctx::TelemetryFromContext(ctx, "resend_count");
  if (!text) return std::nullopt;
  return parseInt(*text);
}

class UnaryTelemetryInterceptor final : public ::grpc::experimental::Interceptor {
 public:
  UnaryTelemetryInterceptor(const std::string& host, std::int64_t port, ClientRpcInfo* info)
      : host_(host), port_(port), info_(info) {}

  void Intercept(InterceptorBatchMethods* methods) override {
    // Intercept runs at several points of a call; this test limits the write to the one before the
    // initial metadata is sent.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      // A call whose context carries no telemetry record yields null here and goes on unchanged.
      if (auto data = hurm::ExtractTransportTelemetry(telemetry::CallContextOf(info_->client_context()))) {
        if (!host_.empty()) data->SetServerAddress(host_);
        if (port_ != 0) data->SetServerPort(port_);
      }
    }
    // Must run at every hook point, including those ignored above, or gRPC would not continue the
    // call.
    methods->Proceed();
  }

 private:
  const std::string host_;
  const std::int64_t port_;
  ClientRpcInfo* const info_;
};

class UnaryTelemetryInterceptorFactory final : public ::grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  UnaryTelemetryInterceptorFactory(std::string host, std::int64_t port) : host_(std::move(host)), port_(port) {}
  ::grpc::experimental::Interceptor* CreateClientInterceptor(ClientRpcInfo* info) override {
    // gRPC accepts null as "no interceptor for this call", so streaming calls bypass this one. A
    // returned interceptor is owned and deleted by gRPC.
    if (info->type() != ClientRpcInfo::Type::UNARY) return nullptr;
    return new UnaryTelemetryInterceptor(host_, port_, info);
  }

 private:
  const std::string host_;
  const std::int64_t port_;
};

transport::internal::GRPCDialOption withInterceptor(
    std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> factory) {
  // The factory is shared with the config when the option is applied, so the order of options
  // becomes the order of interceptors.
  return [factory = std::move(factory)](transport::internal::DialConfig& config) {
    config.interceptors.push_back(factory);
  };
}

}  // namespace

std::vector<transport::internal::GRPCDialOption> addOpenTelemetryStatsHandler(
    std::vector<transport::internal::GRPCDialOption> opts, const Options& o, std::string_view endpoint) {
  if (o.DisableTelemetry) return opts;
  if (hurm::IsFeatureEnabled("METRICS")) {
    auto [host, port] = extractHostPort(endpoint);
    opts.push_back(withInterceptor(openTelemetryUnaryClientInterceptor(std::move(host), port)));
  }
  const bool tracing = hurm::IsFeatureEnabled("TRACING");
  const bool logging = hurm::IsFeatureEnabled("LOGGING");
  // With neither switch on, the platform handler is installed unwrapped, and calls avoid the extra
  // work of otelHandler.
  if (!tracing && !logging) {
    opts.push_back(withInterceptor(telemetry::NewStatsHandlerInterceptor(telemetry::NewClientStatsHandler())));
    return opts;
  }
  // The caller's logger, else the default one (silent unless the environment names a level).
  std::shared_ptr<const internallog::Logger> logger = logging ? internallog::New(o.Logger) : nullptr;
  std::vector<telemetry::Attribute> staticAttrs;
  if (o.InternalOptions) {
    std::vector<internallog::Attr> logAttrs;
    // Walking the fixed key list, not the caller's map, sets the attribute order and drops
    // unlisted keys. Given "url.domain", "hwnx.client.service" and "unlisted", the result is the
    // service followed by the domain.
    for (std::string_view key : kStaticAttributeKeys) {
      auto it = o.InternalOptions->TelemetryAttributes.find(std::string(key));
      if (it == o.InternalOptions->TelemetryAttributes.end()) continue;
      staticAttrs.push_back(telemetry::StringAttr(it->first, it->second));
      logAttrs.push_back(internallog::StringAttr(it->first, it->second));
    }
    // The derived logger carries the static attributes itself, so logActionableError does not add
    // them again.
    if (logger != nullptr && !logAttrs.empty()) logger = logger->With(std::move(logAttrs));
  }
  auto handler = std::make_shared<otelHandler>(telemetry::NewClientStatsHandler(), std::move(logger),
                                               std::move(staticAttrs));
  opts.push_back(withInterceptor(telemetry::NewStatsHandlerInterceptor(std::move(handler))));
  return opts;
}

std::shared_ptr<::grpc::experimental::ClientInterceptorFactoryInterface> openTelemetryUnaryClientInterceptor(
    std::string host, std::int64_t port) {
  return std::make_shared<UnaryTelemetryInterceptorFactory>(std::move(host), port);
}

base::ContextPtr otelHandler::TagRPC(base::ContextPtr ctx, const telemetry::RPCTagInfo& info) {
  // The platform handler must go first, because the span enriched below is looked up in the
  // context it returns.
  base::ContextPtr tagged = handler_->TagRPC(std::move(ctx), info);
  // The wrapper is also installed for LOGGING alone, and in that case the span must stay without
  // the API's attributes.
  if (!hurm::IsFeatureEnabled("TRACING")) return tagged;
  telemetry::SpanPtr span = telemetry::SpanFromContext(tagged);
  if (!span->IsRecording()) return tagged;
  // Copied because the per-call attributes are appended, while staticAttrs_ is shared by
  // concurrent calls.
  std::vector<telemetry::Attribute> attrs = staticAttrs_;
  if (auto resource = hurm::callctx::TelemetryFromContext(tagged, "resource_name")) {
    attrs.push_back(telemetry::StringAttr("hwnx.resource.destination.id", std::move(*resource)));
  }
  if (auto resend = resendCount(tagged)) attrs.push_back(telemetry::IntAttr("hwnx.grpc.resend_count", *resend));
  if (!attrs.empty()) span->SetAttributes(attrs);
  return tagged;
}

void otelHandler::HandleRPC(const base::ContextPtr& ctx, const telemetry::RPCStats& stats) {
  // Events before the end carry no final outcome to report, so they are passed straight through.
  if (stats.kind != telemetry::RPCStats::Kind::kEnd) {
    handler_->HandleRPC(ctx, stats);
    return;
  }
  telemetry::SpanPtr span;
  if (hurm::IsFeatureEnabled("TRACING")) {
    span = telemetry::SpanFromContext(ctx);
    if (!span->IsRecording()) span = nullptr;
  }
  const internallog::Logger* logger = nullptr;
  // Asking for the level up front means a logger above debug costs no error extraction when
  // tracing is off as well.
  if (logger_ != nullptr && hurm::IsFeatureEnabled("LOGGING") && logger_->Enabled(ctx, internallog::Level::kDebug)) {
    logger = logger_.get();
  }
  // From here a null span or logger means that output is off; with both null the report is skipped
  // altogether.
  if (span != nullptr || logger != nullptr) {
    if (stats.error) {
      handleRPCError(ctx, stats.error, span, logger);
    } else {
      handleRPCSuccess(span);
    }
  }
  // Last: the platform handler ends the span, so the attributes above are in place before it.
  handler_->HandleRPC(ctx, stats);
}

void otelHandler::handleRPCSuccess(const telemetry::SpanPtr& span) {
  // Null when just logging is active. Successful calls produce no log entry, so nothing is left to
  // do.
  if (span == nullptr) return;
  const telemetry::Attribute attrs[] = {telemetry::StringAttr("rpc.response.status_code", "OK")};
  span->SetAttributes(attrs);
}

void otelHandler::handleRPCError(const base::ContextPtr& ctx, const base::Error& err, const telemetry::SpanPtr& span,
                                 const internallog::Logger* logger) const {
  // Extracted once and used for both outputs, so the log entry and the span agree on error type
  // and status.
  hurm::TelemetryErrorInfo info = hurm::ExtractTelemetryErrorInfo(ctx, err);
  if (logger != nullptr) {
    logActionableError(ctx, *logger, info.ErrorType, info.StatusCode, info.StatusMessage, info.ErrorDomain,
                       info.ErrorMetadata);
  }
  if (span != nullptr) {
    const telemetry::Attribute attrs[] = {
        telemetry::StringAttr("error.type", info.ErrorType),
        telemetry::StringAttr("status.message", info.StatusMessage),
        telemetry::StringAttr("rpc.response.status_code", info.StatusCode),
        telemetry::StringAttr("exception.type", std::string(hurm::ErrorTypeName(err))),
    };
    span->SetAttributes(attrs);
  }
}

void logActionableError(const base::ContextPtr& ctx, const internallog::Logger& logger, const std::string& errorType,
                        const std::string& statusCode, const std::string& statusMessage,
                        const std::string& errorDomain,
                        const std::optional<std::map<std::string, std::string>>& errorMetadata) {
  std::vector<internallog::Attr> attrs = {
      internallog::StringAttr("rpc.system.name", "grpc"),
      internallog::StringAttr("rpc.response.status_code", statusCode),
  };
  // The optional attributes are appended as they are found, so their order in the entry is fixed
  // even when some are absent.
  if (auto resend = resendCount(ctx)) attrs.push_back(internallog::IntAttr("hwnx.grpc.resend_count", *resend));
  if (auto method = hurm::callctx::TelemetryFromContext(ctx, "rpc_method")) {
    attrs.push_back(internallog::StringAttr("rpc.method", std::move(*method)));
  }
  if (auto resource = hurm::callctx::TelemetryFromContext(ctx, "resource_name")) {
    attrs.push_back(internallog::StringAttr("hwnx.resource.destination.id", std::move(*resource)));
  }
  if (!errorDomain.empty()) attrs.push_back(internallog::StringAttr("hwnx.errors.domain", errorDomain));
  if (errorMetadata) {
    // The map iterates in key order, so "bucket" is written before "object". The prefix keeps
    // server-supplied keys apart from the entry's own.
    for (const auto& [key, value] : *errorMetadata) {
      attrs.push_back(internallog::StringAttr("hwnx.errors.metadata." + key, value));
    }
  }
  attrs.push_back(internallog::StringAttr("error.type", errorType));
  // The status message becomes the entry's message; the fixed text stands in when the server sent
  // none.
  logger.Debug(ctx, statusMessage.empty() ? "API call failed" : statusMessage, std::move(attrs));
}

}  // namespace cloud::auth::grpctransport
