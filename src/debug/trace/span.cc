/*
 * Decides whether a span is traced and keeps the outcome in its mask, sampling probability and
 * initiator id. Start takes the decision from the parent or from the trace id, then lets the
 * bucketed sampler, the parent's child sampler and speculative sampling amend it in that order, so
 * a later step sees what the earlier ones left. The explicit sampling requests change the same
 * fields directly, and the predicates and ToTraceContextProto read them.
 */
#include "debug/trace/span.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/rand/rand.h"
#include "debug/trace/clock.h"
#include "debug/trace/interval.h"
#include "debug/trace/options.h"
#include "debug/trace/sampler.h"
#include "debug/trace/sampling.h"
#include "debug/trace/trace_context.pb.h"
#include "debug/tracesink/tracesink.h"

namespace debug::trace {
namespace {

// Draws again on 0, because Start takes a zero id to mean that none was preset.
std::uint64_t NewID() {
  for (;;) {
    if (const std::uint64_t id = base::rand::Uint64(); id != 0) return id;
  }
}

host::tracing::unixtime::Nano NanoOf(base::TimePoint t) {
  return host::tracing::unixtime::Nano{std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())};
}

}  // namespace

constinit std::atomic<Span::TwinMaker> Span::twin_maker_{nullptr};

void Span::Start(Span* parent, std::int8_t type, std::string name) {
  if (ID == 0) ID = NewID();
  InitiatorID = 0;
  NumChildren.store(0);
  RelativeSkeletalSamplingProbability = 0;
  const base::TimePoint now = TraceClock().Now();
  const samplingInterval interval = CurrentInterval();

  // A parent without a trace id was not started, so the span becomes a root.
  if (parent != nullptr && parent->TraceID != 0) {
    TraceID = parent->TraceID;
    ParentID = parent->ID;
    Mask = parent->Mask;
    // A tail-sampled parent carries both bits; its children keep only the sampled one, so 0x8001
    // becomes 0x1.
    if ((Mask & kMaskTraced) == kMaskTraced) Mask &= ~kMaskSpeculative;
    SamplingProbability = parent->SamplingProbability;
    // The child did not make the decision, so bit 33 is cleared: 0x403FFFFFFFF becomes
    // 0x401FFFFFFFF. A traced parent without an initiator id yields 1, which keeps the child's id
    // nonzero.
    InitiatorID = (parent->Mask & kMaskTracedAnyKind) != 0 && parent->InitiatorID == 0
                      ? 1
                      : parent->InitiatorID & ~kInitiatorBit;
    parent->NumChildren.fetch_add(1);
  } else {
    if (TraceID == 0) TraceID = NewID();
    ParentID = 0;
    Mask = TimeBucketMask(now);
    double period = static_cast<double>(interval.period);
    // A preset probability of 0.25 acts as a period of 4, but an interval with an expiration takes
    // precedence over it.
    if (SamplingProbability > 0 && SamplingProbability <= 1 && !interval.expiration) {
      period = 1 / SamplingProbability;
    }
    SamplingProbability = period < 1 ? 0 : 1 / period;
    // The trace id is nonzero here, so a period of 0, with its threshold of 0, samples nothing. A
    // period of 4 passes ids up to 2^62.
    if (TraceID <= Threshold(period)) {
      Mask = (Mask & ~(kMaskSpeculative | kMaskSampled | kMaskForced)) | kMaskSampled;
      InitiatorID = OwnInitiatorID(TraceID);
    }
    if ((Mask & kMaskSkeletal) == 0) {
      const std::int64_t skeletal = SkeletalPeriodOption();
      if (FingerprintTest(TraceID, skeletal)) {
        const bool traced = (Mask & kMaskTraced) != 0;
        Mask |= kMaskSkeletal;
        RelativeSkeletalSamplingProbability = 1 / static_cast<double>(skeletal);
        // A root that is already sampled got its initiator id above.
        if (!traced) InitiatorID = OwnInitiatorID(TraceID);
      }
    }
  }

  if (BucketedSamplingOption()) {
    if (const std::shared_ptr<bucketedsampler::BucketedSampler> sampler = Sampler()) {
      // A span sampled by other means is still reported, so that it counts against its name's
      // rate; the answer matters only for an unsampled span. This must precede the move of `name`
      // below.
      if ((Mask & kMaskSampled) != 0) {
        (void)sampler->RecordEvent(name, true);
      } else if (sampler->RecordEvent(name, false)) {
        Force();
      }
    }
  }

  if (parent != nullptr && parent->childSampler && (Mask & kMaskTraced) != 0) {
    const ChildSamplerDecision decision = parent->childSampler->MakeDecision(name);
    if (decision.Keep) {
      // The probabilities multiply: 0.25 inherited and 0.5 relative give 0.125. A relative
      // probability of 0 leaves no usable rate, so the span is marked forced.
      SamplingProbability *= decision.RelativeProbability;
      if (decision.RelativeProbability == 0) Mask |= kMaskForced;
    } else {
      Mask &= ~(kMaskSampled | kMaskSkeletal);
      SamplingProbability = 0;
      InitiatorID = 0;
    }
  }

  // Comes after the child sampler, so a sampled child that it dropped can still become speculative
  // here.
  if ((Mask & kMaskTraced) == 0) {
    const double p = SpeculativeProbabilityOption();
    if (p > 0 && p <= 1 && TraceID <= Threshold(1 / p)) {
      Mask |= kMaskSpeculative | kMaskForced;
      InitiatorID = OwnInitiatorID(TraceID);
    }
  }

  Type = type;
  start_ = NanoOf(now);
  name_ = std::move(name);
  ClearAnnotations();

  // A root that lost the draw still holds 1 / period at this point; an untraced span has to report
  // 0.
  if ((Mask & kMaskTracedAnyKind) == 0) {
    SamplingProbability = 0;
    InitiatorID = 0;
  }

  mirethSpan_.reset();
  if ((Mask & kMaskDebugLog) != 0 && parent != nullptr && parent->mirethSpan_) {
    if (const TwinMaker make = twin_maker_.load()) make(*this, *parent);
  }
}

// Replaces a speculative decision, so 0x8002 becomes 0x3. The initiator id of an already sampled
// span is kept.
void Span::Force() {
  const bool was_sampled = (Mask & kMaskSampled) != 0;
  Mask = (Mask & ~kMaskTraced) | kMaskSampled | kMaskForced;
  SamplingProbability = 1;
  if (!was_sampled) InitiatorID = OwnInitiatorID(TraceID);
}

void Span::AlwaysSample() {
  if (DisableForcedTracingOption()) return;
  Force();
}

void Span::AlwaysSpeculativelySample() {
  if (DisableForcedTracingOption()) return;
  if ((Mask & kMaskTracedAnyKind) != 0) return;
  Mask |= kMaskSpeculative | kMaskForced;
  InitiatorID = OwnInitiatorID(TraceID);
}

void Span::TailSample() {
  if (DisableForcedTracingOption()) return;
  if ((Mask & kMaskSpeculative) == 0 || (Mask & kMaskSampled) != 0) return;
  Force();
  // Force clears the speculative bit, so it is put back: 0x8002 ends as 0x8003.
  Mask |= kMaskSpeculative;
}

void Span::TestOnlyAlwaysSkeletallySample() {
  const bool traced = (Mask & kMaskTraced) != 0;
  Mask |= kMaskSkeletal;
  RelativeSkeletalSamplingProbability = 1;
  if (!traced) InitiatorID = OwnInitiatorID(TraceID);
}

void Span::NeverSample() {
  Mask &= ~(kMaskSampled | kMaskSkeletal);
  SamplingProbability = 0;
  InitiatorID = 0;
}

void Span::InflationarySample(double probability) {
  if ((Mask & kMaskSampled) != 0) return;
  // NaN counts as 0 and 7 is clamped to 1. Zero is handled apart on the next line to avoid
  // dividing by it.
  const double p = std::isnan(probability) ? 0 : std::clamp(probability, 0.0, 1.0);
  const std::uint64_t threshold = p == 0 ? 0 : Threshold(1 / p);
  if (TraceID > threshold) return;
  Mask = (Mask & ~(kMaskSpeculative | kMaskSampled | kMaskForced)) | kMaskSampled;
  SamplingProbability = p;
  InitiatorID = OwnInitiatorID(TraceID);
}

bool TracingEnabled(const Span* span) { return span != nullptr && (span->Mask & kMaskTraced) != 0; }

bool TracingEnabledAnyKind(const Span* span) { return span != nullptr && (span->Mask & kMaskTracedAnyKind) != 0; }

bool CanRecordAnnotations(const Span* span) { return TracingEnabled(span) && tracesink::Active(); }

bool CanRecordSkeletalAnnotations(const Span* span) { return TracingEnabledAnyKind(span) && tracesink::Active(); }

Span* SpanFromContext(const base::ContextPtr& ctx) {
  if (ctx == nullptr) return nullptr;
  const std::any* value = ctx->Value(&kSpanKey);
  if (value == nullptr) return nullptr;
  // The pointer form of any_cast gives null for a value of another type instead of throwing.
  Span* const* stored = std::any_cast<Span*>(value);
  return stored != nullptr ? *stored : nullptr;
}

std::optional<perftools::tracing::TraceContextProto> ToTraceContextProto(const Span* span) {
  if (span == nullptr) return std::nullopt;
  perftools::tracing::TraceContextProto proto;
  proto.set_trace_id(span->TraceID);
  proto.set_span_id(span->ID);
  proto.set_trace_mask(span->Mask);
  proto.set_parent_span_id(span->ParentID);
  const double p = span->SamplingProbability;
  // The context carries the inverse, so 0.25 is sent as 4; a probability outside (0, 1] is sent as
  // 0.
  proto.set_inverse_sampling_probability(p > 0 && p <= 1 ? 1 / p : 0);
  proto.set_initiator_id(span->InitiatorID);
  return proto;
}

}  // namespace debug::trace
