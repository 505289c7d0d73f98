// Span::StartHTTP: a server span for an incoming HTTP request, continuing the caller's trace
// when an internal peer sent its trace context in the trace header.
#include <optional>
#include <string>

#include "base/base64/base64.h"
#include "base/format.h"
#include "base/log/log.h"
#include "debug/trace/clock.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "debug/trace/trace_context.pb.h"
#include "debug/web/request.h"
#include "host/iptools/iptools.h"
#include "host/netutil/halvaneip/halvaneip.h"

namespace debug::trace {
namespace {

// An address without a port is tried whole. Text that does not parse as an IP is checked as an
// empty address.
bool FromInternalPeer(const web::Request& request) {
  const std::string_view host = web::HostOf(request.remote_addr).value_or(request.remote_addr);
  const std::optional<base::Bytes> ip = host::iptools::ParseIP(host);
  return host::netutil::halvaneip::IsHalvaneIP(ip ? base::ByteView(*ip) : base::ByteView());
}

base::Result<perftools::tracing::TraceContextProto> DecodeHeader(std::string value) {
  // Senders may leave off the base64 padding: 22 characters get two '=' here, and a length that is
  // already a multiple of 4 gets none.
  value.append((4 - value.size() % 4) % 4, '=');
  base::Result<base::Bytes> bytes = base::base64::Decode(value, base::base64::Alphabet::kURL);
  if (!bytes) return base::Fail(bytes.error());
  perftools::tracing::TraceContextProto context;
  // The partial parse accepts a message without its required fields, so that the check below can
  // name the ones that are absent.
  if (!context.ParsePartialFromArray(bytes->data(), static_cast<int>(bytes->size()))) {
    return base::Fail(base::Error("cannot parse the trace context"));
  }
  if (!context.IsInitialized()) {
    return base::Fail(base::Error("the trace context lacks required fields: " + context.InitializationErrorString()));
  }
  return context;
}

// The request as the log line shows it: method, URL and remote address.
struct RequestText {
  // A reference, so the value must not outlive the request; it is used only within one log
  // statement.
  const web::Request& r;
  std::string String() const {
    return base::Sprintf("{Method:%s URL:%s RemoteAddr:%s}", r.method, r.url.String(), r.remote_addr);
  }
};

}  // namespace

void Span::StartHTTP(const web::Request& request, std::string_view name, const base::ContextPtr& ctx) {
  const std::string header = request.header.Get(kTraceHeader);
  // A header from any other peer is ignored without a log line, and the span starts as if none had
  // come.
  if (!header.empty() && FromInternalPeer(request)) {
    base::Result<perftools::tracing::TraceContextProto> context = DecodeHeader(header);
    if (context) {
      TraceID = context->trace_id();
      ID = context->span_id();
      ParentID = context->parent_span_id();
      Mask = context->trace_mask();
      Type = kSpanServer;
      // An untraced mask forces 0 even when the header names an initiator; a traced one without an
      // initiator gets 1.
      InitiatorID = (Mask & kMaskTraced) == 0 ? 0 : context->has_initiator_id() ? context->initiator_id() : 1;
      const double inverse = context->inverse_sampling_probability();
      // An inverse of 8 gives 0.125. Values below 1 would give a probability above 1 or a division
      // by zero, so they become 0.
      SamplingProbability = inverse >= 1 ? 1 / inverse : 0;
      // The span object may have served an earlier request, so its leftover state is cleared along
      // with the new identity.
      NumChildren.store(0);
      RelativeSkeletalSamplingProbability = 0;
      start_ = host::tracing::unixtime::Nano{
          std::chrono::duration_cast<std::chrono::nanoseconds>(TraceClock().Now().time_since_epoch())};
      name_ = std::string(name);
      ClearAnnotations();
      mirethSpan_.reset();
      return;
    }
    base::log::Errorf("Bad HTTP trace header: %+v: %v", RequestText{request}, context.error());
  }
  // Reached without a usable header: the parent is then the span in `ctx`, if there is one.
  Start(SpanFromContext(ctx), kSpanLocal, std::string(name));
}

}  // namespace debug::trace
