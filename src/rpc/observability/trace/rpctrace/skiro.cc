// The distributed-trace annotations of a call: what went out or came in, each streamed
// response, the final answer and the payloads' compression, on the span of the call's context.
#include <chrono>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/log/log.h"
#include "base/status/proto/message_set.pb.h"
#include "debug/trace/span.h"
#include "host/ipaddress/ipaddress.h"
#include "rpc/observability/trace/rpctrace/rpc_annotations.pb.h"
#include "rpc/observability/trace/rpctrace/rpctrace.h"
#include "rpc/wire/wire_status.h"

namespace rpc::observability::trace::rpctrace {
namespace {

namespace pt = perftools::tracing;

// Text lines go to channel 0, the request and response messages to channel 1, and each response of
// a running stream to channel 4, apart from the messages that describe the whole call.
constexpr debug::trace::Chan kTextChannel = 0;
constexpr debug::trace::Chan kRPCChannel = 1;
constexpr debug::trace::Chan kRPCEventChannel = 4;

// Logs `text` (when not empty) on the text channel, then `annotation` as its message-set
// extension on `channel`, both only while the span is traced of any kind.
template <class M>
void logSkiroEntry(debug::trace::Span& span, const std::string& text, debug::trace::Chan channel, M annotation) {
  // The filler may run after the caller has returned, so it shares ownership of the annotation
  // instead of referring to a local. It copies the message into the set and leaves the original
  // unchanged, so running it again gives the same result.
  if (!text.empty()) span.LogIfTracedAnyKind(kTextChannel, "", text);
  auto shared = std::make_shared<const M>(std::move(annotation));
  span.LogIfTracedAnyKind(channel, "", debug::trace::MessageSetFiller([shared](proto2::bridge::MessageSet& set) {
                            set.MutableExtension(M::message_set_extension)->CopyFrom(*shared);
                          }));
}

// Whole seconds and the nanoseconds apart, since the nanosecond count of a present-day moment has
// more digits than a double keeps.
double seconds(base::TimePoint t) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // For 1700000000250 ms the whole part is 1700000000 and the rest 250000000 ns, giving
  // 1700000000.25. Floor rounds down before the epoch too, so the rest is never negative: -0.25 s
  // becomes -1 + 0.75.
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  return static_cast<double>(whole.count()) + static_cast<double>((since - whole).count()) / 1e9;
}
double seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// Signing is tested first, so encryption without signing still counts as level 1. Signed alone is
// 2, signed and encrypted 3.
std::int32_t securityLevel(const Auth& auth) {
  if (!auth.Signed) return 1;
  return auth.Encrypted ? 3 : 2;
}

// Each known format sets a bit of its own, separately for request and response. Format 0 and
// unknown numbers set none, so a call without compression or options gives 0.
std::int32_t flagsWord(const FlagsData& f) {
  std::int32_t flags = 0;
  switch (f.RequestCompressionFormat) {
    case 1: flags |= pt::REQUEST_COMPRESSION_BRUMET; break;
    case 2: flags |= pt::REQUEST_COMPRESSION_PLETZO; break;
    case 3: flags |= pt::REQUEST_COMPRESSION_BROTLI; break;
    case 4: flags |= pt::REQUEST_COMPRESSION_ZSTD; break;
    default: break;
  }
  switch (f.ResponseCompressionFormat) {
    case 1: flags |= pt::RESPONSE_COMPRESSION_BRUMET; break;
    case 2: flags |= pt::RESPONSE_COMPRESSION_PLETZO; break;
    case 3: flags |= pt::RESPONSE_COMPRESSION_BROTLI; break;
    case 4: flags |= pt::RESPONSE_COMPRESSION_ZSTD; break;
    default: break;
  }
  if (f.SuppressDups) flags |= pt::DUPLICATE_SUPPRESSION;
  if (f.Streaming) flags |= pt::STREAMING;
  if (f.FailFast) flags |= pt::FAIL_FAST;
  return flags;
}

// The number is cast as it is, so the classes of host::netqos and the TrafficClass enum must keep
// the same numbering.
pt::TrafficClass trafficClass(host::netqos::Class qos) { return static_cast<pt::TrafficClass>(qos.TrafficClass()); }

struct addressParts {
  // The IPv4 address's four bytes in memory order read as a little-endian number.
  std::optional<std::int32_t> ipv4;
  // The IPv4 form (4 bytes) when the address has one, else the 16-byte address.
  std::optional<base::Bytes> ip;
  // Set for every tcp or udp address, even one whose IP has an unusable length.
  std::optional<std::int32_t> port;
};

// The parts of a tcp or udp address; nothing of an absent address or one of another kind, and
// no IP of an address whose IP is neither 4 nor 16 bytes long.
addressParts ipPort(const std::optional<NetAddr>& addr) {
  addressParts parts;
  if (!addr || (addr->Network != "tcp" && addr->Network != "udp")) return parts;
  parts.port = addr->Port;
  // This must come before the length check: an IPv4-mapped address is 16 bytes long as well and
  // would otherwise be recorded in its long form, without ipv4.
  if (const auto v4 = host::ipaddress::IPv4Bytes(addr->IP)) {
    parts.ip = base::Bytes(v4->begin(), v4->end());
    // The bytes 10, 1, 2, 3 give 10 + 1*256 + 2*65536 + 3*16777216 = 50462986. The shifts are done
    // unsigned because a last byte of 128 or more reaches the sign bit; such an address ends up as
    // a negative number.
    parts.ipv4 = static_cast<std::int32_t>(static_cast<std::uint32_t>((*v4)[0]) | static_cast<std::uint32_t>((*v4)[1]) << 8 |
                                           static_cast<std::uint32_t>((*v4)[2]) << 16 |
                                           static_cast<std::uint32_t>((*v4)[3]) << 24);
  } else if (addr->IP.size() == 16) {
    parts.ip = addr->IP;
  }
  return parts;
}

// Callers must return on null; the missing span has then already been logged. A value of another
// type under the span key counts as missing too.
debug::trace::Span* spanOrBug(const base::ContextPtr& ctx, std::string_view bug) {
  debug::trace::Span* span = debug::trace::SpanFromContext(ctx);
  if (span == nullptr) base::log::ErrorContext(ctx, bug);
  return span;
}

}  // namespace

// Logs the call's summary as text and its facts as a message whose type depends on the side.
// `flags` is used on the client side only; a server reports its flags with its response.
void Trace::SkiroRequestPayload(const base::ContextPtr& ctx, const Payload& p, const FlagsData& flags) {
  debug::trace::Span* span = spanOrBug(ctx, "BUG: SkiroRequestPayload with invalid span context");
  if (span == nullptr) return;
  const std::string text = String();
  const auto remote = ipPort(network_.RemoteAddr);
  if (client_) {
    pt::RPCClientRequestInfo info;
    info.set_size_bytes_wire(p.WireLen);
    info.set_size_bytes_app(p.PayLen);
    if (remote.ipv4) info.set_server_ip(*remote.ipv4);
    if (remote.ip) info.set_server_ip46(std::string(base::AsString(*remote.ip)));
    if (remote.port) info.set_server_port(*remote.port);
    // Start is the moment of enqueueing on the client, while the server branch below records the
    // same field as the time of receipt.
    info.set_enqueue_time(seconds(lifetime_.Start));
    // Zero means no deadline. The field is left out then, so that a reader does not take it for a
    // deadline of 0 seconds.
    if (lifetime_.Deadline != base::Duration::zero()) info.set_deadline(seconds(lifetime_.Deadline));
    info.set_security_level(securityLevel(auth_));
    info.set_flags(flagsWord(flags));
    logSkiroEntry(*span, text, kRPCChannel, std::move(info));
    return;
  }
  // Of the server's own address only the port is recorded.
  const auto local = ipPort(network_.LocalAddr);
  pt::RPCServerRequestInfo info;
  info.set_size_bytes_wire(p.WireLen);
  info.set_size_bytes_app(p.PayLen);
  if (remote.ipv4) info.set_client_ip(*remote.ipv4);
  if (remote.ip) info.set_client_ip46(std::string(base::AsString(*remote.ip)));
  if (remote.port) info.set_client_port(*remote.port);
  if (local.port) info.set_server_port(*local.port);
  if (lifetime_.Deadline != base::Duration::zero()) info.set_deadline(seconds(lifetime_.Deadline));
  info.set_server_receive_time(seconds(lifetime_.Start));
  info.set_security_level(securityLevel(auth_));
  info.set_rcvd_traffic_class(trafficClass(network_.QOS));
  logSkiroEntry(*span, text, kRPCChannel, std::move(info));
}

// `status` is recorded only in the client's final response, and `flags` only in the server's.
void Trace::SkiroResponsePayload(const base::ContextPtr& ctx, const Payload& p, const base::status::Status& status,
                                 const FlagsData& flags) {
  debug::trace::Span* span = spanOrBug(ctx, "BUG: SkiroResponsePayload with invalid span context");
  if (span == nullptr) return;
  // Streaming is tested before the side, so client and server record a streamed response alike:
  // sizes and sequence number, without text or status.
  if (streaming_) {
    pt::RPCStreamingResponseInfo info;
    info.set_size_bytes_app(p.PayLen);
    info.set_size_bytes_wire(p.WireLen);
    info.set_seqno(streamState_.Seqno);
    logSkiroEntry(*span, "", kRPCEventChannel, std::move(info));
    return;
  }
  if (client_) {
    pt::RPCClientResponseInfo info;
    info.set_size_bytes_wire(p.WireLen);
    info.set_size_bytes_app(p.PayLen);
    // The legacy status class; an absent status reads as success.
    info.set_status(static_cast<std::int32_t>(LegacyStatus(status)));
    info.mutable_server_info()->set_server_start_time(seconds(lifetime_.ServerStart));
    info.mutable_server_info()->set_server_elapsed_time(seconds(lifetime_.ServerElapsed));
    info.set_security_level(securityLevel(auth_));
    info.set_rcvd_traffic_class(trafficClass(network_.QOS));
    logSkiroEntry(*span, "client finished", kRPCChannel, std::move(info));
    return;
  }
  pt::RPCServerResponseInfo info;
  info.set_size_bytes_wire(p.WireLen);
  info.set_size_bytes_app(p.PayLen);
  // The response is enqueued when processing ends: a start at 100 s and 2 s elapsed give 102. The
  // cast brings Elapsed to the clock's own unit, as the sum must be a TimePoint again.
  info.set_enqueue_time(seconds(lifetime_.Start + std::chrono::duration_cast<base::TimePoint::duration>(lifetime_.Elapsed)));
  info.mutable_processing_info()->set_server_start_time(seconds(lifetime_.Start));
  info.mutable_processing_info()->set_server_elapsed_time(seconds(lifetime_.Elapsed));
  // Seqno counts from 0, so a call with no stream state set reports 0 + 1 = 1 response. After a
  // final state the field is left out.
  if (!streamState_.Final) info.set_num_responses(streamState_.Seqno + 1);
  info.set_flags(flagsWord(flags));
  logSkiroEntry(*span, "server resp", kRPCChannel, std::move(info));
}

void Trace::SkiroCompressionFormat(const base::ContextPtr& ctx, std::int32_t format, bool isRequest) {
  // Format 0 means no compression. Returning before the span lookup also keeps such a call from
  // logging a BUG line when the context has no span.
  if (format == 0) return;
  debug::trace::Span* span = spanOrBug(ctx, "BUG: SkiroCompressionFormat with invalid span context");
  if (span == nullptr) return;
  // Log is stricter than the LogIfTracedAnyKind used above: a skeletal span takes the other
  // annotations but not this line.
  span->Log(kTextChannel, "",
            base::Sprintf(isRequest ? "RPC: request_compression_format=%d" : "RPC: response_compression_format=%d",
                          format));
}

}  // namespace rpc::observability::trace::rpctrace
