/*
 * Creates debug-log spans and sends their entries to a client adapter. New picks a ready adapter,
 * takes identity, state and owner from the side channel, the parent span or the options, and logs
 * a connection entry when the span is enabled. The logging methods build an entry and end in
 * LogMirethEntry, which checks the span, fills in unset fields and hands the entry on.
 * AddToSideChannel writes the extension that New reads, so a trace can continue across a call.
 */
#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <chrono>

#include "base/okadutil/okad.h"
#include "base/status/status.h"
#include "debug/mireth/clientadapter/clientadapter.h"
#include "debug/mireth/coreutils/coreutils.h"
#include "debug/mireth/mirethconstants/mirethconstants.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/mireth/mirethspan/options.h"
#include "debug/mireth/proto/processor_behavior.pb.h"
#include "debug/mireth/proto/request_extension.pb.h"

namespace debug::mireth::mirethspan {
namespace {

using ::mireth::RequestExtensionProto;
using ::mireth::core::MirethEntry;
using ::mireth::core::ProcessorBehavior;
using ::mireth::core::RPCMetadata;
using ::mireth::core::TracingState;
using proto2::bridge::MessageSet;

// The first adapter, in lookup order, that constructs and is ready.
std::shared_ptr<clientadapter::ClientAdapter> ChooseAdapter() {
  for (std::string_view name : {clientadapter::kDefaultClient, clientadapter::kTovraskClient}) {
    auto construct = clientadapter::Get(name);
    // An empty constructor means that nothing is registered under this name; the next name is
    // tried.
    if (!construct) continue;
    auto adapter = construct();
    // InitOk returns an error object that tests true on failure, so the negation selects a ready
    // adapter.
    if (adapter != nullptr && !adapter->InitOk()) return adapter;
  }
  return nullptr;
}

// Compares the enum numbers, so merging an inherited state into a span can raise its state but not
// lower it.
TracingState Larger(TracingState a, TracingState b) { return std::max(a, b); }

// The nanosecond part is cut to whole microseconds: 2 s and 345,678 ns give 2,000,345.
std::int64_t UnixMicros(const cloud::platform::walltime::Time& t) {
  return t.UnixSeconds() * 1'000'000 + t.Nanosecond() / 1'000;
}

// Truncates toward zero: 1,999 ns become 1.
std::int64_t Micros(base::Duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// A level other than the two named here goes out as NONE.
RPCMetadata::SecurityLevel WireSecurityLevel(RPCSecurityLevel level) {
  switch (level) {
    case RPCSecurityLevel::kIntegrity:
      return RPCMetadata::INTEGRITY;
    case RPCSecurityLevel::kPrivacyAndIntegrity:
      return RPCMetadata::PRIVACY_AND_INTEGRITY;
    default:
      return RPCMetadata::NONE;
  }
}

}  // namespace

// A null span without an error is a normal result (tracing not allowed, or a skipped name), so
// callers must test for null as well as for failure. The adapter is looked up before the name is
// tested, so a missing adapter is an error even for a skipped name.
base::Result<std::shared_ptr<const Span>> New(const SpanOptions& options) {
  if (!AllowMirethTracing()) return nullptr;
  auto adapter = ChooseAdapter();
  if (adapter == nullptr) return base::Fail(kErrClientAdapterNotSet);
  if (mirethconstants::IsSkippedName(options.Name)) return nullptr;

  std::shared_ptr<Span> span(new Span());
  // The clock and the adapter must be set before the tracer metadata, which calls NowMicros and
  // SystemName.
  span->clock_ = options.Clock ? options.Clock : base::RealClock();
  span->adapter_ = std::move(adapter);
  auto& tracer = span->tracer_metadata_;
  tracer.set_trace_id(options.TraceID);
  tracer.set_span_id(options.SpanID);
  tracer.set_start_time_micro(static_cast<std::uint64_t>(span->NowMicros()));
  tracer.set_system(span->adapter_->SystemName());
  tracer.set_name(options.Name);

  std::optional<::mireth::core::TracerMetadata> parent;
  // The sources are exclusive and tried in this order. A side channel that has the extension wins
  // over options.Parent, even if it carries no tracer metadata, in which case the span is logged
  // as having no parent. options.Enable counts only when neither source is present.
  if (options.SideChannel != nullptr &&
      options.SideChannel->HasExtension(RequestExtensionProto::message_set_extension)) {
    auto upstream = coreutils::RequestMetadata(options.SideChannel);
    if (!upstream) return base::Fail(upstream.error());
    if (upstream->has_state()) span->state_ = Larger(span->state_, upstream->state());
    if (upstream->has_tracer_metadata()) parent = upstream->tracer_metadata();
    if (upstream->has_owner()) span->owner_ = upstream->owner();
  } else if (options.Parent != nullptr) {
    span->state_ = Larger(span->state_, options.Parent->state_);
    parent = options.Parent->tracer_metadata_;
    span->owner_ = options.Parent->owner_;
  } else if (options.Enable) {
    span->state_ = ::mireth::core::TRACING_STATE_ENABLED;
  }
  // Comes after the inheritance so that an explicit owner replaces the inherited one, and before
  // the connection entry, which LogMirethEntry stamps with owner_.
  if (options.Owner != nullptr) span->owner_ = *options.Owner;

  // The connection entry ties this span to its parent, or states that it has none. Its logging
  // result is dropped, so a failing adapter does not stop the span from being created.
  if (span->Enabled()) {
    MirethEntry connection;
    if (parent) {
      *connection.mutable_connection()->mutable_parent() = std::move(*parent);
    } else {
      connection.mutable_connection()->mutable_no_parent();
    }
    (void)span->LogMirethEntry(&connection);
  }
  return span;
}

// Start time and default timestamps all come from clock_, so a clock given in the options controls
// them together.
std::int64_t Span::NowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_->Now().time_since_epoch()).count();
}

// Does not test Enabled: a disabled span passes on its identity and state too.
base::Error Span::AddToSideChannel(std::unique_ptr<MessageSet>& set) const {
  const auto behaviour = ProcessorBehaviour();
  // With these two behaviours an extension that is already in the set is kept as it is, and the
  // call succeeds. With other behaviours it is overwritten below.
  if (set != nullptr && set->HasExtension(RequestExtensionProto::message_set_extension) &&
      (behaviour == ProcessorBehavior::PROCESSOR_DISABLES_TRACER ||
       behaviour == ProcessorBehavior::PROCESSOR_AS_OPERATION_SPAN)) {
    return base::Error();
  }
  ::mireth::core::RequestMetadata metadata;
  *metadata.mutable_tracer_metadata() = tracer_metadata_;
  metadata.set_state(state_);
  if (owner_) *metadata.mutable_owner() = *owner_;
  auto token = coreutils::Marshal(metadata);
  if (!token) return token.error();

  // Allocated only after marshalling has succeeded, so on failure the caller's null pointer stays
  // null and an existing set stays unchanged.
  if (set == nullptr) set = std::make_unique<MessageSet>();
  auto* ext = set->MutableExtension(RequestExtensionProto::message_set_extension);
  // Drops what an earlier span left in the extension, so no old field survives beside the new
  // token.
  ext->Clear();
  ext->set_token(std::move(*token));
  ext->set_token_format(RequestExtensionProto::TOKEN_FORMAT_RAW);
  return base::Error();
}

base::Error Span::LogRPCRequest(std::string_view method, const google::protobuf::Message& message) const {
  return LogPayload(method, message, false);
}

base::Error Span::LogRPCResponse(std::string_view method, const google::protobuf::Message& message) const {
  return LogPayload(method, message, true);
}

// Shared by requests and responses; the flag only picks the stream that receives the message. A
// message that fails to marshal is reported before an entry is built.
base::Error Span::LogPayload(std::string_view method, const google::protobuf::Message& message,
                             bool response) const {
  auto bytes = coreutils::Marshal(message);
  if (!bytes) return bytes.error();
  MirethEntry entry;
  auto* rpc = entry.mutable_payload()->mutable_rpc_payload();
  rpc->set_full_method_name(std::string(method));
  auto* stream = response ? rpc->add_response_stream() : rpc->add_request_stream();
  stream->set_micro_timestamp(NowMicros());
  stream->mutable_payload()->set_proto_bytes(std::move(*bytes));
  // Serialized protobuf bytes do not name their type, so the descriptor name travels with them.
  stream->mutable_payload()->set_descriptor_name(message.GetDescriptor()->full_name());
  return LogMirethEntry(&entry);
}

// Null pointers and empty optionals in the parameters leave their fields unset; only null params
// is an error here.
base::Error Span::LogRPCMetadata(const LogRPCMetadataParams* params) const {
  if (params == nullptr) return kErrNilParams;
  MirethEntry entry;
  auto* rpc = entry.mutable_payload()->mutable_rpc_payload();
  rpc->set_full_method_name(params->MethodName);
  coreutils::SetRequestExtension(params->ReqExt, rpc);
  coreutils::SetRequestExtension(params->EncryptedReqExt, rpc);
  coreutils::SetResponseExtension(params->RespExt, rpc);

  auto* metadata = entry.mutable_payload()->mutable_rpc_metadata();
  metadata->set_elapsed_time_us(Micros(params->ClientElapsedTime));
  metadata->set_client_latency_us(Micros(params->ClientLatency));
  metadata->set_client_start_time_us(UnixMicros(params->StartTime));
  // A zero deadline means that there is none and is written as kNoDeadlineUnixSeconds, not
  // converted.
  metadata->set_deadline_sec(params->Deadline.IsZero() ? kNoDeadlineUnixSeconds
                                                       : static_cast<double>(params->Deadline.UnixSeconds()));
  metadata->set_skiro_trace_id(tracer_metadata_.trace_id());
  metadata->set_skiro_span_id(tracer_metadata_.span_id());
  for (auto& tag : coreutils::ToTalvexTags(params->Talvex)) *metadata->add_talvex_tags() = std::move(tag);
  if (params->OKAD != nullptr) metadata->set_okad_address(params->OKAD->String());
  metadata->set_full_method_name(params->MethodName);
  if (auto status = coreutils::ToStatusProto(params->Status)) *metadata->mutable_status_proto() = std::move(*status);
  metadata->set_requested_security_level(WireSecurityLevel(params->SecurityLevel));
  return LogMirethEntry(&entry);
}

// Completes the caller's entry in place, so the entry may be changed even when it is then skipped
// or the adapter fails. Values that the caller has set are kept.
base::Error Span::LogMirethEntry(MirethEntry* entry) const {
  if (entry == nullptr) return kErrNilEntry;
  // Asked again for each entry, because an adapter that was ready in New may fail later.
  if (adapter_ == nullptr || adapter_->InitOk()) return kErrClientAdapterNotSet;
  if (!Enabled()) return kErrSpanNotEnabled;

  if (!entry->has_tracer_metadata()) *entry->mutable_tracer_metadata() = tracer_metadata_;
  // Zero counts as unset. This must precede the loop over the logs, which inherit the entry's
  // time: with the clock at 1,000, an entry at 0 becomes 1,000, a log at 0 becomes 1,000 and a log
  // at 900 stays.
  if (entry->micro_timestamp() == 0) entry->set_micro_timestamp(NowMicros());
  if (!entry->has_owner() && owner_) *entry->mutable_owner() = *owner_;
  // Without this test, mutable_payload would add an empty payload to an entry that has none.
  if (entry->has_payload()) {
    for (auto& log : *entry->mutable_payload()->mutable_logs()) {
      if (log.micro_timestamp() == 0) log.set_micro_timestamp(entry->micro_timestamp());
    }
  }
  // Tests the entry's own name, which differs from the span's if the caller supplied tracer
  // metadata. A skipped entry counts as success.
  if (mirethconstants::IsSkippedName(entry->tracer_metadata().name())) return base::Error();
  return adapter_->Log(*entry);
}

}  // namespace debug::mireth::mirethspan
