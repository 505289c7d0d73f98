// rpctrace: the per-call trace of an in-house RPC, on the client and on the server side.
//
// A Trace holds the facts of one call (facts.h) that the request-trace page shows, owns the
// call's request trace (debug/requestz) while the call runs, adds the call's events to it (a
// summary shown as it is when viewed, payload events, the final status) and annotates the
// call's distributed-trace span (Skiro*). The per-call hooks drive it:
//
//   auto t = std::make_shared<Trace>();
//   t->SetClientInfo({.FailFast = true});
//   t->SetNetwork(network);
//   t->Start(ctx, "Sent.Service", "Method");
//   t->RecordPayload(payload, &Request::default_instance());
//   t->Finish(status);
//
// A Trace must be owned by a std::shared_ptr: its request trace keeps it, so that the summary
// can still be shown after Finish. The setters, String and HTML may be called from any thread;
// Start, the events, Finish and the Skiro methods of one call must be serialised by the caller
// (the hooks run under the call's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/format.h"
#include "base/status/status.h"
#include "debug/requestz/trace.h"
#include "debug/web/html.h"
#include "rpc/observability/trace/rpctrace/facts.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc::observability::trace::rpctrace {

// Declares rpc_max_proto_print_length, makes the payload event pool and registers the start-up
// function that reads the companion service's monitoring address. Once per process.
void Init();

// The longest serialised payload whose bytes a payload event copies for display.
std::int64_t MaxProtoPrintLength();

// The host companion service's monitoring address ("host:port"); empty until the full server
// start-up routine has read it.
std::string MonitorAddress();
// The host part of a link to the remote side's pages: the monitoring address in place of the
// companion service's own address, else `remote` itself.
std::string RemoteURL(std::string_view remote);
// Replaces the monitoring address; for tests.
void SetMonitorAddressForTest(std::string address);

// Opens a request trace (requestz::New by default).
using RequestTraceOpener = debug::requestz::Trace* (*)(std::string_view family, std::string_view title);
// Replaces the opener and returns the old one; for tests, while no trace starts elsewhere.
RequestTraceOpener SetRequestTraceOpenerForTest(RequestTraceOpener opener);

// The title of a call's request trace: its span's ids.
struct Title final : debug::requestz::Printable {
  std::uint64_t TraceID = 0;
  std::uint64_t ID = 0;
  std::uint64_t ParentID = 0;

  // " (trace_id: <16 hex> span_id: <16 hex> parent_span_id: <16 hex>)".
  std::string String() const override;
  // The same, the parent's id linked to its request trace when it is not 0.
  debug::web::SafeHtml HTML() const;
  std::optional<debug::web::SafeHtml> Html() const override { return HTML(); }
};

class Trace final : public debug::requestz::Printable, public std::enable_shared_from_this<Trace> {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Marks the trace as the client side of its call.
  void SetClientInfo(const ClientInfo& info);
  // The stream's position; a stream that is not final makes the call streaming.
  void SetStreamState(const StreamState& state);
  void SetAuth(const Auth& auth);
  void SetLifetime(const Lifetime& lifetime);
  void SetNetwork(const Network& network);

  // Opens the request trace of `family` titled `title`, takes the ids of the span in `ctx` and
  // adds this trace's summary as an event. REQUIRES: not started yet.
  void Start(const base::ContextPtr& ctx, std::string_view family, std::string_view title);
  // Adds an event for one message; `type` is an empty message of its type, which must outlive
  // the event (a default instance). Without a request trace it logs a BUG line at ERROR.
  void RecordPayload(const Payload& payload, const google::protobuf::Message* type);
  // Adds the final event "RPC: [<status>]" (a null status is absent), marks the request trace
  // failed for a non-zero code and closes it. On a trace that is not started it logs a BUG line
  // at ERROR and does nothing else.
  void Finish(const base::status::Status& status);
  // Adds an event that shows `value` when viewed.
  void LazyLog(debug::requestz::Value value, bool sensitive);
  // Adds a formatted event.
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    if (tr_ == nullptr) {
      noTrace("BUG: Printf with no trace");
      return;
    }
    tr_->Printf(format, args...);
  }

  // The distributed-trace annotations of the request, of one response and of a payload's
  // compression format, on the span of `ctx`; `status` null means absent.
  void SkiroRequestPayload(const base::ContextPtr& ctx, const Payload& payload, const FlagsData& flags);
  void SkiroResponsePayload(const base::ContextPtr& ctx, const Payload& payload, const base::status::Status& status,
                            const FlagsData& flags);
  void SkiroCompressionFormat(const base::ContextPtr& ctx, std::int32_t format, bool isRequest);

  // The one-line text summary: "RPC: to <addr> deadline:1.50s fail_fast:true security:..."
  std::string String() const override;
  // The summary as HTML, the remote address linked to the peer's request-trace page on the
  // client side.
  debug::web::SafeHtml HTML() const;
  std::optional<debug::web::SafeHtml> Html() const override { return HTML(); }

  // The span ids that Start took (0 without a span).
  std::uint64_t spanID() const { return spanID_; }
  std::uint64_t traceID() const { return traceID_; }
  std::uint64_t parentID() const { return parentID_; }

 private:
  // The facts that a summary shows.
  struct Facts {
    std::uint64_t spanID = 0;
    bool client = false;
    ClientInfo clientInfo;
    Lifetime lifetime;
    Auth auth;
    Network network;
    StreamState streamState;
  };
  Facts copy() const;
  // "1.50s" for a deadline of 1.5 s, "none" for 0.
  static std::string deadlineText(base::Duration d);
  static void noTrace(std::string_view what);

  mutable std::mutex mu_;
  std::uint64_t spanID_ = 0;  // the ids are written by Start only
  std::uint64_t traceID_ = 0;
  std::uint64_t parentID_ = 0;
  // The request trace's title, written by Start only; the request trace holds it through this
  // trace, so it takes no allocation of its own.
  Title title_;
  bool client_ = false;  // guarded by mu_, as are the facts below
  bool streaming_ = false;
  ClientInfo clientInfo_;
  Lifetime lifetime_;
  Auth auth_;
  Network network_;
  StreamState streamState_;
  debug::requestz::Trace* tr_ = nullptr;  // between Start and Finish; serialised by the caller
};

}  // namespace rpc::observability::trace::rpctrace
