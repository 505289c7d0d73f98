// mirethspan: the debug-log span, this process's piece of a debug trace that the debug-log
// framework (Mireth) joins from every process a debugged request touches.
//
// A tracing span that asks for debug-log tracing makes one with New; the RPC framework logs the
// request and response payloads and the call's metadata through it and passes its debug state
// to the next process in the call's side channel (the message set of request extensions).
// Entries leave the process through a client adapter (clientadapter.h).
//
// A span is read-only after New and may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "cloud/platform/walltime/walltime.h"
#include "debug/mireth/proto/core.pb.h"

namespace base::okadutil {
struct OKAD;
}  // namespace base::okadutil
namespace base::status {
class Status;
}  // namespace base::status
namespace debug::talvex {
class Handle;
}  // namespace debug::talvex
namespace debug::mireth::clientadapter {
class ClientAdapter;
}  // namespace debug::mireth::clientadapter
namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace debug::mireth::mirethspan {

inline constexpr base::Sentinel kErrClientAdapterNotSet{"client adapter is not set or not initialized"};
inline constexpr base::Sentinel kErrSpanNotEnabled{"Mireth span is not enabled"};
inline constexpr base::Sentinel kErrNilEntry{"MirethEntry is nil"};
inline constexpr base::Sentinel kErrNilParams{"LogRPCMetadataParams is nil"};

// The deadline_sec logged for a call without a deadline: the Unix seconds of the zero
// walltime::Time (0001-01-01T00:00:00Z).
inline constexpr double kNoDeadlineUnixSeconds = -62135596800.0;

class Span;

struct SpanOptions {
  std::string Name{};
  std::uint64_t TraceID = 0;
  std::uint64_t SpanID = 0;
  const Span* Parent = nullptr;                               // read during New only
  const proto2::bridge::MessageSet* SideChannel = nullptr;    // the incoming call's extensions
  const ::mireth::core::TraceOwner* Owner = nullptr;          // replaces any inherited owner
  bool Enable = false;  // start enabled when neither side channel nor parent decides
  std::shared_ptr<const base::Clock> Clock{};  // the span's time source; null: the real clock
};

// The RPC security level a call asked for.
enum class RPCSecurityLevel { kNone = 0, kIntegrity = 1, kPrivacyAndIntegrity = 2 };

struct LogRPCMetadataParams {
  cloud::platform::walltime::Time Deadline{};  // the zero Time: no deadline
  cloud::platform::walltime::Time StartTime{};
  base::Duration ClientLatency{};
  base::Duration ClientElapsedTime{};
  RPCSecurityLevel SecurityLevel = RPCSecurityLevel::kNone;
  std::string MethodName{};
  const base::okadutil::OKAD* OKAD = nullptr;
  const base::status::Status* Status = nullptr;
  const debug::talvex::Handle* Talvex = nullptr;
  const proto2::bridge::MessageSet* ReqExt = nullptr;
  const proto2::bridge::MessageSet* EncryptedReqExt = nullptr;
  const proto2::bridge::MessageSet* RespExt = nullptr;
};

class Span {
 public:
  // This span's identity in the debug trace.
  const ::mireth::core::TracerMetadata& TracerMetadata() const { return tracer_metadata_; }
  // The user on whose behalf the request is debugged, or null.
  const ::mireth::core::TraceOwner* TraceOwner() const { return owner_ ? &*owner_ : nullptr; }
  ::mireth::core::TracingState TracingState() const { return state_; }
  bool Enabled() const { return state_ == ::mireth::core::TRACING_STATE_ENABLED; }

  // Puts this span's request metadata (format 1) into `set`, made when null, replacing an
  // earlier request extension, except that under the processor behaviours
  // PROCESSOR_DISABLES_TRACER and PROCESSOR_AS_OPERATION_SPAN a set that already holds one is
  // left unchanged. On error the set is unchanged.
  base::Error AddToSideChannel(std::unique_ptr<proto2::bridge::MessageSet>& set) const;

  // Log one request or response payload of `method` (the message's bytes and its type's full
  // name, stamped now). A message that does not serialize gives that error.
  base::Error LogRPCRequest(std::string_view method, const google::protobuf::Message& message) const;
  base::Error LogRPCResponse(std::string_view method, const google::protobuf::Message& message) const;

  // Logs the call's metadata and its request, encrypted request and response extensions; null
  // params give kErrNilParams.
  base::Error LogRPCMetadata(const LogRPCMetadataParams* params) const;

  // Completes `entry` (the span's tracer metadata and owner where it has none, now as its
  // timestamp and that of each log line without one) and sends it through the adapter. Fails
  // with kErrNilEntry, kErrClientAdapterNotSet (no adapter, or its InitOk fails) or
  // kErrSpanNotEnabled; an entry whose tracer name is a skipped name is dropped without error.
  base::Error LogMirethEntry(::mireth::core::MirethEntry* entry) const;

 private:
  friend base::Result<std::shared_ptr<const Span>> New(const SpanOptions& options);
  Span() = default;
  std::int64_t NowMicros() const;
  base::Error LogPayload(std::string_view method, const google::protobuf::Message& message, bool response) const;

  ::mireth::core::TracerMetadata tracer_metadata_;
  std::optional<::mireth::core::TraceOwner> owner_;
  ::mireth::core::TracingState state_ = ::mireth::core::TRACING_STATE_UNSPECIFIED;
  std::shared_ptr<clientadapter::ClientAdapter> adapter_;  // never null once made by New
  std::shared_ptr<const base::Clock> clock_;
};

// A new span, or none (null) with no error while -trace_span_allow_mireth_tracing is off or
// when the name is a skipped name. The adapter is the first of "DefaultClient" and
// "TovraskClient" that constructs and passes InitOk; without one, kErrClientAdapterNotSet. The
// state and owner come from the side channel when it holds the debug-log request extension
// (whose read errors are returned), else from the parent, else the span is enabled when
// `Enable` is set; a given Owner replaces the owner. An enabled span sends a connection entry
// naming its parent's tracer metadata (or no parent).
base::Result<std::shared_ptr<const Span>> New(const SpanOptions& options);

}  // namespace debug::mireth::mirethspan
