#include "cloud/platform/telemetry/telemetry.h"

#include <mutex>

namespace cloud::platform::telemetry {
namespace {

class NoopSpan final : public Span {
 public:
  bool IsRecording() const override { return false; }
  void SetName(std::string_view) override {}
  void SetAttributes(std::span<const Attribute>) override {}
  void SetStatus(StatusCode, std::string_view) override {}
  void RecordError(const base::Error&) override {}
  void End() override {}
};

class NoopTracer final : public Tracer {
 public:
  SpanPtr Start(const base::ContextPtr&, std::string_view, std::span<const Attribute>) override {
    return NonRecordingSpan();
  }
};

class NoopTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string_view) override {
    static const auto* const tracer = new std::shared_ptr<Tracer>(std::make_shared<NoopTracer>());
    return *tracer;
  }
};

class NoopHistogram final : public Float64Histogram {
 public:
  void Record(const base::ContextPtr&, double, std::span<const Attribute>) override {}
};

class NoopMeter final : public Meter {
 public:
  std::shared_ptr<telemetry::Float64Histogram> CreateFloat64Histogram(std::string_view, std::string_view,
                                                                std::string_view) override {
    static const auto* const histogram =
        new std::shared_ptr<telemetry::Float64Histogram>(std::make_shared<NoopHistogram>());
    return *histogram;
  }
};

class NoopMeterProvider final : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(std::string_view) override {
    static const auto* const meter = new std::shared_ptr<Meter>(std::make_shared<NoopMeter>());
    return *meter;
  }
};

// The installed providers, replaced whole under the lock.
struct Globals {
  std::mutex mu;
  std::shared_ptr<TracerProvider> tracers;
  std::shared_ptr<MeterProvider> meters;
};

Globals& G() {
  static Globals* const g = new Globals();
  return *g;
}

const base::Sentinel kSpanKeyTag{"telemetry span"};
const void* const kSpanKey = &kSpanKeyTag;

class ClientStatsHandler final : public StatsHandler {
 public:
  base::ContextPtr TagRPC(base::ContextPtr ctx, const RPCTagInfo& info) override {
    std::string_view name = info.full_method_name;
    if (name.starts_with('/')) name.remove_prefix(1);
    auto tracer = GetTracerProvider()->GetTracer(kInstrumentationScope);
    const Attribute attrs[] = {StringAttr("rpc.system", "grpc")};
    return StartSpan(*tracer, ctx, name, attrs).first;
  }
  void HandleRPC(const base::ContextPtr& ctx, const RPCStats& stats) override {
    if (stats.kind != RPCStats::Kind::kEnd) return;
    SpanPtr span = SpanFromContext(ctx);
    if (stats.error) span->SetStatus(StatusCode::kError, stats.error.message());
    span->End();
  }
  base::ContextPtr TagConn(base::ContextPtr ctx, const ConnTagInfo&) override { return ctx; }
  void HandleConn(const base::ContextPtr&, const ConnStats&) override {}
};

}  // namespace

SpanPtr NonRecordingSpan() {
  static const auto* const span = new SpanPtr(std::make_shared<NoopSpan>());
  return *span;
}

std::shared_ptr<TracerProvider> GetTracerProvider() {
  static const auto* const noop = new std::shared_ptr<TracerProvider>(std::make_shared<NoopTracerProvider>());
  std::lock_guard<std::mutex> lock(G().mu);
  return G().tracers ? G().tracers : *noop;
}

std::shared_ptr<MeterProvider> GetMeterProvider() {
  static const auto* const noop = new std::shared_ptr<MeterProvider>(std::make_shared<NoopMeterProvider>());
  std::lock_guard<std::mutex> lock(G().mu);
  return G().meters ? G().meters : *noop;
}

void SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().tracers = std::move(provider);
}

void SetMeterProvider(std::shared_ptr<MeterProvider> provider) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().meters = std::move(provider);
}

base::ContextPtr ContextWithSpan(base::ContextPtr parent, SpanPtr span) {
  return base::WithValue(std::move(parent), kSpanKey, std::move(span));
}

SpanPtr SpanFromContext(const base::ContextPtr& ctx) {
  if (ctx) {
    if (const std::any* v = ctx->Value(kSpanKey)) {
      if (const auto* span = std::any_cast<SpanPtr>(v); span && *span) return *span;
    }
  }
  return NonRecordingSpan();
}

std::pair<base::ContextPtr, SpanPtr> StartSpan(Tracer& tracer, const base::ContextPtr& parent, std::string_view name,
                                               std::span<const Attribute> attrs) {
  SpanPtr span = tracer.Start(parent, name, attrs);
  return {ContextWithSpan(parent, span), span};
}

std::shared_ptr<StatsHandler> NewClientStatsHandler() { return std::make_shared<ClientStatsHandler>(); }

}  // namespace cloud::platform::telemetry
