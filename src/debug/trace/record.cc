// Finishing a span: its trace record, and its text forms.
#include <chrono>

#include "base/format.h"
#include "base/log/log.h"
#include "cloud/platform/url/url.h"
#include "debug/trace/clock.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "debug/tracesink/tracesink.h"
#include "host/deployment/deployment.h"
#include "host/globalpid/globalpid.h"
#include "host/talvexskiro/talvexskiro.h"

namespace debug::trace {
namespace {

namespace ts = debug::tracesink;

// Inherits the call operator of each lambda, so that std::visit can choose one by the type held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 (the fuzz build's compiler) does not deduce an aggregate's arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Writes the value to the entry field for its kind. A float is widened to double, and describers
// and discard markers are stored as text, so in the record they look like ordinary strings.
void FillValue(const AnnotationValue& value, ts::TraceRecord::ChannelEntry::AnnotationEntry& entry) {
  std::visit(Overloaded{
                 [&](std::int32_t v) { entry.set_int32_value(v); },
                 [&](bool v) { entry.set_boolean_value(v); },
                 [&](double v) { entry.set_double_value(v); },
                 [&](float v) { entry.set_double_value(v); },
                 [&](std::int64_t v) { entry.set_int64_value(v); },
                 [&](const std::string& v) { entry.set_string_value(v); },
                 [&](const MessageSetFiller& fill) {
                   // Asking for the mutable field marks it present before the filler is tested, so
                   // an empty filler still writes an empty message.
                   proto2::bridge::MessageSet* set = entry.mutable_message_value();
                   if (fill) fill(*set);
                 },
                 [&](const std::shared_ptr<const TextDescriber>& v) {
                   entry.set_string_value(v ? v->String() : std::string("<nil>"));
                 },
                 [&](const DiscardedAnnotations& v) { entry.set_string_value(v.String()); },
             },
             value.variant());
}

// For any other type the result is empty, and BuildRecord then leaves the span type unset.
std::optional<ts::SpanType> SpanTypeOf(std::int8_t type) {
  switch (type) {
    case kSpanLocal:
      return ts::SPAN_LOCAL;
    case kSpanClient:
      return ts::SPAN_CLIENT_HALF;
    case kSpanServer:
      return ts::SPAN_SERVER_HALF;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Takes both times as arguments because Finish has already cleared start_ when it calls this.
ts::TraceRecord Span::BuildRecord(host::tracing::unixtime::Nano start, host::tracing::unixtime::Nano end) const {
  ts::TraceRecord r;
  r.set_rpc_id(ID);
  r.set_global_id(TraceID);
  if (ParentID != 0) r.set_parent_span_id(ParentID);
  r.set_process_id(host::globalpid::Get());
  r.set_trace_mask(static_cast<std::int32_t>(Mask));
  r.set_sampling_probability(SamplingProbability);
  // Read once, so that the zero test and the division below use the same number.
  const std::int64_t query_cost_period = host::talvexskiro::ProtoInverseProbability();
  // Both bits are required: a child that inherits only the query-cost bit must not claim the share
  // again. A period of 4 would give 0.25.
  if ((InitiatorID & (kInitiatorBit | kQueryCostBit)) == (kInitiatorBit | kQueryCostBit) && query_cost_period != 0) {
    r.set_query_cost_sampling_probability(1 / static_cast<double>(query_cost_period));
  }
  if (RelativeSkeletalSamplingProbability > 0) {
    r.set_relative_skeletal_sampling_probability(RelativeSkeletalSamplingProbability);
  }
  r.set_name(name_);
  r.set_local_start_time_ns(start.Nanoseconds());
  r.set_local_end_time_ns(end.Nanoseconds());
  r.set_local_stop_time_ns(end.Nanoseconds());
  r.set_child_span_count(NumChildren.load());
  if (status_) status_->ToProto(r.mutable_status());
  if (const std::optional<ts::SpanType> type = SpanTypeOf(Type)) r.set_span_type(*type);
  if ((InitiatorID & kInitiatorBit) != 0) r.set_tracing_initiator(true);
  r.set_initiator_id(InitiatorID);
  // Held until the return, so overflow_ is read in the same state as the annotations it describes.
  std::lock_guard lock(mu_);
  for (const auto& [channel, list] : annotation_) {
    ts::TraceRecord::ChannelEntry* entry = r.add_channelentry();
    entry->set_channel_id(channel);
    for (const annotation& a : list) {
      ts::TraceRecord::ChannelEntry::AnnotationEntry* out = entry->add_annotationentry();
      out->set_timestamp_ns(a.ts.Nanoseconds());
      if (!a.key.empty()) out->set_key(a.key);
      FillValue(a.value, *out);
    }
  }
  if (overflow_) r.set_annotation_buffer_overflow(true);
  return r;
}

// Ends the span once per Start. A non-zero start_ is the mark of a running span, so a second call,
// or a call without Start, logs an error and writes nothing.
void Span::Finish() {
  if (start_.IsZero()) {
    base::log::Errorf("span %v finished without matching start", name_);
    return;
  }
  const host::tracing::unixtime::Nano start = start_;
  // Cleared before the recording check, so that a span that writes no record also counts as
  // finished.
  start_ = {};
  if (!CanRecordSkeletalAnnotations(this)) return;
  const host::tracing::unixtime::Nano end{
      std::chrono::duration_cast<std::chrono::nanoseconds>(TraceClock().Now().time_since_epoch())};
  ts::TraceRecord record = BuildRecord(start, end);
  // The debug text is built only at verbosity 1, and must be built before the record is moved
  // away.
  if (base::log::Verbose v = base::log::V(1)) v.Infof("TraceRecord: %v", record.ShortDebugString());
  ts::WriteRecord(std::move(record));
}

// True when the skeletal bit is the only one set among these four; other bits do not matter. A
// span that is both skeletal and sampled gives false, so a filter that drops skeletal-only records
// keeps it.
bool SkeletalOnly(const ts::TraceRecord& record) {
  const std::uint32_t mask = record.has_trace_mask() ? static_cast<std::uint32_t>(record.trace_mask()) : 1;
  return (mask & (kMaskSpeculative | kMaskDebugLog | kMaskSkeletal | kMaskSampled)) == kMaskSkeletal;
}

std::string Span::String() const {
  return base::Sprintf(
      "name: %q,TraceID: %x, ID: %x, ParentID: %x, Mask: %x, Type: %v, Status: %v, SamplingProbability: %v, "
      "InitiatorID: %x, NumChildren: %v",
      name_, TraceID, ID, ParentID, Mask, Type, status_, SamplingProbability, InitiatorID, NumChildren.load());
}

// Must be called before Finish, which clears start_ and with it the start_seconds value.
std::optional<std::string> Span::SkiroURL() const {
  if (!TracingEnabled(this)) return std::nullopt;
  cloud::platform::url::Values query;
  // Ids are decimal here but hexadecimal in String(): 0x123 becomes 291.
  query.Set("span_id", base::Sprintf("%d", ID));
  // Integer division drops the fraction: 2,500,000,000 ns gives 2.
  query.Set("start_seconds", base::Sprintf("%d", start_.Nanoseconds() / 1'000'000'000));
  query.Set("trace_id", base::Sprintf("%d", TraceID));
  return "https://" + host::deployment::Get().trace_viewer_host + "/viewer?" + query.Encode();
}

}  // namespace debug::trace
