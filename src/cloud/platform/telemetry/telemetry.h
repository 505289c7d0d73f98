// telemetry: the tracing and metrics API that the cloud libraries write to, with no exporter.
//
// The process-wide providers are no-ops unless an embedding program (or a test, with the
// recorder in telemetry/testing) installs others: their spans never record and their histograms
// drop every measurement, so instrumented code costs a few virtual calls. The span of the work in
// progress travels in the base::Context (ContextWithSpan, SpanFromContext).
//
// Spans, tracers, histograms and providers may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace cloud::platform::telemetry {

using AttributeValue = std::variant<std::string, std::int64_t, double, bool>;

struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

inline Attribute StringAttr(std::string key, std::string value) { return {std::move(key), std::move(value)}; }
inline Attribute IntAttr(std::string key, std::int64_t value) { return {std::move(key), value}; }
inline Attribute DoubleAttr(std::string key, double value) { return {std::move(key), value}; }
inline Attribute BoolAttr(std::string key, bool value) { return {std::move(key), value}; }

// The status codes of the telemetry standard.
enum class StatusCode { kUnset = 0, kError = 1, kOk = 2 };

class Span {
 public:
  virtual ~Span() = default;
  // False for a span that keeps nothing; callers may skip building attributes for it.
  virtual bool IsRecording() const = 0;
  virtual void SetName(std::string_view name) = 0;
  virtual void SetAttributes(std::span<const Attribute> attrs) = 0;
  virtual void SetStatus(StatusCode code, std::string_view description) = 0;
  // Adds an exception event for the error.
  virtual void RecordError(const base::Error& err) = 0;
  // Ends the span; later calls do nothing.
  virtual void End() = 0;
};
using SpanPtr = std::shared_ptr<Span>;

// A span that records nothing (the one SpanFromContext gives when none was started).
SpanPtr NonRecordingSpan();

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a span whose parent is the span of `parent` (if any).
  virtual SpanPtr Start(const base::ContextPtr& parent, std::string_view name,
                        std::span<const Attribute> attrs = {}) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  // The tracer of one instrumentation scope (a module-path text).
  virtual std::shared_ptr<Tracer> GetTracer(std::string_view scope_name) = 0;
};

class Float64Histogram {
 public:
  virtual ~Float64Histogram() = default;
  virtual void Record(const base::ContextPtr& ctx, double value, std::span<const Attribute> attrs) = 0;
};

class Meter {
 public:
  virtual ~Meter() = default;
  virtual std::shared_ptr<Float64Histogram> CreateFloat64Histogram(std::string_view name,
                                                                   std::string_view description,
                                                                   std::string_view unit) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(std::string_view scope_name) = 0;
};

// The process-wide providers: the no-op ones until another is installed.
std::shared_ptr<TracerProvider> GetTracerProvider();
std::shared_ptr<MeterProvider> GetMeterProvider();
// Installs a provider for the whole process (null restores the no-op one). The embedding
// program's choice of exporter; the cloud libraries never call these.
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

// A context that carries `span`, and the span a context carries (NonRecordingSpan when none).
base::ContextPtr ContextWithSpan(base::ContextPtr parent, SpanPtr span);
SpanPtr SpanFromContext(const base::ContextPtr& ctx);

// Starts a span on `tracer` and returns the context that carries it, with the span.
std::pair<base::ContextPtr, SpanPtr> StartSpan(Tracer& tracer, const base::ContextPtr& parent, std::string_view name,
                                               std::span<const Attribute> attrs = {});

// The gRPC client statistics handler's view of a call and a connection.
struct RPCTagInfo {
  std::string full_method_name;  // "/package.Service/Method"
};
struct RPCStats {
  enum class Kind { kBegin, kOutHeader, kOutPayload, kInHeader, kInPayload, kInTrailer, kEnd };
  Kind kind = Kind::kBegin;
  base::Error error;  // kEnd: how the call ended (empty on success)
};
struct ConnTagInfo {
  std::string remote_address;
  std::string local_address;
};
struct ConnStats {
  enum class Kind { kBegin, kEnd };
  Kind kind = Kind::kBegin;
};

// Observes the calls and connections of a gRPC client. The transport calls TagRPC when a call
// starts and uses the context it returns for the call, then HandleRPC for each event of it.
class StatsHandler {
 public:
  virtual ~StatsHandler() = default;
  virtual base::ContextPtr TagRPC(base::ContextPtr ctx, const RPCTagInfo& info) = 0;
  virtual void HandleRPC(const base::ContextPtr& ctx, const RPCStats& stats) = 0;
  virtual base::ContextPtr TagConn(base::ContextPtr ctx, const ConnTagInfo& info) = 0;
  virtual void HandleConn(const base::ContextPtr& ctx, const ConnStats& stats) = 0;
};

// The telemetry handler of gRPC clients: TagRPC starts a client span named after the method
// (without its leading "/") on the process-wide tracer provider, carried in the returned
// context; the kEnd event sets an error status from the call's error and ends the span.
// Connections are not observed.
std::shared_ptr<StatsHandler> NewClientStatsHandler();

// The instrumentation scope of the telemetry handlers and wrappers themselves.
inline constexpr std::string_view kInstrumentationScope = "cloud/platform/telemetry";

}  // namespace cloud::platform::telemetry
