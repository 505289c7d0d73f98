// Span: one unit of work of one process in a distributed trace (an RPC as its client or server
// sees it, or a local operation), the client side of the tracing system Skiro.
//
// Spans of one request share a trace id and form a tree through their parents' ids. When a span
// starts it inherits its parent's sampling decision or, as a root, decides from its trace id
// against the sampling period; skeletal, bucketed, speculative and explicit sampling layer on
// top, and the decision lives in the mask that travels with the request. While a span is traced,
// code along the request adds annotations to it; Finish turns a traced span into one trace
// record for the record sink (debug/tracesink).
//
//   Span span;
//   span.Start(parent, kSpanLocal, "Service.Method");
//   span.Log(0, "step", "parsed the request");
//   span.Finish();
//
// The caller owns its span. A span belongs to the thread that started it, except NumChildren,
// which children started on other threads raise, and the annotations, which any thread may add.
#pragma once

#include <any>
#include <concepts>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/status/status.h"
#include "debug/contextkey/key.h"
#include "host/tracing/unixtime/unixtime.h"

namespace debug::mireth::mirethspan {
class Span;
}  // namespace debug::mireth::mirethspan
namespace debug::tracesink {
class TraceRecord;
}  // namespace debug::tracesink
namespace debug::web {
struct Request;
}  // namespace debug::web
namespace perftools::tracing {
class TraceContextProto;
}  // namespace perftools::tracing
namespace proto2::bridge {
class MessageSet;
}  // namespace proto2::bridge

namespace debug::trace {

// The key under which a request's context holds its current span (a Span*).
inline constexpr contextkey::Key kSpanKey{"*trace.Span"};

// Span types.
inline constexpr std::int8_t kSpanLocal = 0;
inline constexpr std::int8_t kSpanClient = 1;
inline constexpr std::int8_t kSpanServer = 2;

// The HTTP header that carries a TraceContextProto in URL-safe base64 (padding optional).
inline constexpr std::string_view kTraceHeader = "X-Halvane-SkiroTraceInfo";

// An annotation channel, from the tracing system's registry of channel ids (0: plain text).
using Chan = std::uint32_t;

struct ChildSamplerDecision {
  bool Keep = false;
  double RelativeProbability = 0;
};

// Decides, per child span name, whether a traced parent's child stays traced.
class ChildSampler {
 public:
  virtual ~ChildSampler() = default;
  virtual ChildSamplerDecision MakeDecision(std::string_view name) = 0;
};

// A value that describes itself as text; annotated as that text.
class TextDescriber {
 public:
  virtual ~TextDescriber() = default;
  virtual std::string String() const = 0;
};

// Fills the empty message set it is given with its extensions; annotated as that message set.
using MessageSetFiller = std::function<void(proto2::bridge::MessageSet&)>;

// The discard marker that stands in for annotations dropped from a full channel.
struct DiscardedAnnotations {
  std::int64_t count = 0;
  // "(<count> events discarded)".
  std::string String() const;
};

// The value of one annotation: one of the accepted kinds.
class AnnotationValue {
 public:
  AnnotationValue(std::int32_t v) : v_(v) {}
  AnnotationValue(bool v) : v_(v) {}
  AnnotationValue(double v) : v_(v) {}
  AnnotationValue(float v) : v_(v) {}
  AnnotationValue(std::int64_t v) : v_(v) {}
  // The other spellings of 32- and 64-bit integers (long long beside a std::int64_t that is long,
  // long beside a std::int32_t that is int), held as the fixed-width type of their size.
  template <std::signed_integral T>
    requires(sizeof(T) == sizeof(std::int32_t) || sizeof(T) == sizeof(std::int64_t))
  AnnotationValue(T v) : v_(std::conditional_t<sizeof(T) == sizeof(std::int64_t), std::int64_t, std::int32_t>{v}) {}
  AnnotationValue(std::string v) : v_(std::move(v)) {}
  AnnotationValue(std::string_view v) : v_(std::string(v)) {}
  AnnotationValue(const char* v) : v_(std::string(v)) {}
  AnnotationValue(MessageSetFiller v) : v_(std::move(v)) {}
  template <class T>
    requires std::derived_from<T, TextDescriber>
  AnnotationValue(std::shared_ptr<T> v) : v_(std::shared_ptr<const TextDescriber>(std::move(v))) {}
  AnnotationValue(DiscardedAnnotations v) : v_(v) {}

  // The value of an accepted kind held in `v`, or "cannot handle type <type> annotation".
  static base::Result<AnnotationValue> FromAny(const std::any& v);

  using Variant = std::variant<std::int32_t, bool, double, float, std::int64_t, std::string,
                               MessageSetFiller, std::shared_ptr<const TextDescriber>, DiscardedAnnotations>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

class Span;

// Predicates over a span that may be null.
bool TracingEnabled(const Span* span);
bool TracingEnabledAnyKind(const Span* span);
// Traced, and tracing is active (the record sink can take records).
bool CanRecordAnnotations(const Span* span);
bool CanRecordSkeletalAnnotations(const Span* span);

struct annotation {
  host::tracing::unixtime::Nano ts;
  std::string key;
  AnnotationValue value;
};

class Span {
 public:
  // Starts the span: inherits from `parent` when it has a trace id, else decides as a root span
  // (the sampling interval, skeletal, bucketed, speculative sampling), lets the parent's child
  // sampler decimate it, and gives it a debug-log twin when it asks for one. A preset ID,
  // TraceID (of a root) and SamplingProbability in (0, 1] are kept; `parent` may be null.
  void Start(Span* parent, std::int8_t type, std::string name);
  // Starts a server span from an incoming HTTP request: from the trace header when it comes
  // from an internal address and decodes (a bad one is logged), else as Start with the span of
  // `ctx` (under kSpanKey) as the parent.
  void StartHTTP(const web::Request& request, std::string_view name, const base::ContextPtr& ctx = nullptr);

  // Explicit sampling requests. The first three do nothing while -disable_forced_tracing is on.
  void AlwaysSample();
  void AlwaysSpeculativelySample();
  void TailSample();
  void TestOnlyAlwaysSkeletallySample();
  void NeverSample();
  void InflationarySample(double probability);

  void SetStatus(base::status::Status status) { status_ = std::move(status); }
  // Gives the span its debug-log twin. The first call also lets Start make twins for the
  // children of spans that have one (a program that never calls it links no debug-log code).
  void SetMirethSpan(std::shared_ptr<const mireth::mirethspan::Span> span);
  const std::shared_ptr<const mireth::mirethspan::Span>& GetMirethSpan() const { return mirethSpan_; }

  // Adds an annotation while the span is traced (mask & 0x8001) and tracing is active. The value
  // (an AnnotationValue or what makes one) is only converted then.
  template <class V>
  void Log(Chan channel, std::string_view key, V&& value) {
    if (CanRecordAnnotations(this)) AddAnnotation(channel, key, AnnotationValue(std::forward<V>(value)));
  }
  // The same for a value of any kind; one of another kind than those accepted is refused with
  // "cannot handle type <type> annotation", logged at verbosity 1.
  void LogAny(Chan channel, std::string_view key, const std::any& value);
  // As Log, also for skeletally sampled spans (mask & 0x8011).
  template <class V>
  void LogIfTracedAnyKind(Chan channel, std::string_view key, V&& value) {
    if (CanRecordSkeletalAnnotations(this)) AddAnnotation(channel, key, AnnotationValue(std::forward<V>(value)));
  }

  // Ends the span and, when it is traced of any kind and tracing is active, hands its record to
  // the record sink. A span that is not started logs "span <name> finished without matching
  // start" at ERROR instead.
  void Finish();

  // "name: %q,TraceID: %x, ID: %x, ParentID: %x, Mask: %x, Type: %v, Status: %v,
  // SamplingProbability: %v, InitiatorID: %x, NumChildren: %v".
  std::string String() const;
  // The span in the trace viewer, for a traced span.
  std::optional<std::string> SkiroURL() const;

  // A copy of the annotations of `channel`.
  std::vector<annotation> Annotations(Chan channel) const;
  bool Overflowed() const;
  const std::string& name() const { return name_; }
  host::tracing::unixtime::Nano start() const { return start_; }

  std::uint64_t TraceID = 0;
  std::uint64_t ID = 0;
  std::uint64_t ParentID = 0;
  std::uint32_t Mask = 0;
  std::int8_t Type = kSpanLocal;
  double SamplingProbability = 0;
  std::uint64_t InitiatorID = 0;
  std::atomic<std::int32_t> NumChildren{0};
  double RelativeSkeletalSamplingProbability = 0;
  std::shared_ptr<ChildSampler> childSampler;

 private:
  // AlwaysSample without the option check.
  void Force();
  void AddAnnotation(Chan channel, std::string_view key, AnnotationValue value);
  void ClearAnnotations();
  // Makes the debug-log twin of `child`, whose parent has one; installed by SetMirethSpan.
  using TwinMaker = void (*)(Span& child, const Span& parent);
  static std::atomic<TwinMaker> twin_maker_;
  static void MakeMirethTwin(Span& child, const Span& parent);
  // The record of the span started at `start` and ending at `end`.
  tracesink::TraceRecord BuildRecord(host::tracing::unixtime::Nano start, host::tracing::unixtime::Nano end) const;

  std::optional<base::status::Status> status_;
  host::tracing::unixtime::Nano start_;
  std::string name_;
  mutable std::mutex mu_;
  std::map<Chan, std::vector<annotation>> annotation_;  // guarded by mu_
  bool overflow_ = false;                               // guarded by mu_
  std::shared_ptr<const mireth::mirethspan::Span> mirethSpan_;
};


// The span that `ctx` holds under kSpanKey, or null (also for a null `ctx` or another value).
Span* SpanFromContext(const base::ContextPtr& ctx);

// The span's trace context (fields 1 to 5 and 7); none for no span.
std::optional<perftools::tracing::TraceContextProto> ToTraceContextProto(const Span* span);

// Whether the sink drops `record`: skeletally sampled only ((mask, or 1 when absent) & 0xC011
// is 0x10). Installed as the record sink's filter at start-up.
bool SkeletalOnly(const tracesink::TraceRecord& record);

}  // namespace debug::trace
