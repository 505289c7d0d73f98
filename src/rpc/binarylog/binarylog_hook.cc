/*
 * Turns one call event into a log record. The hook first picks the entry type, message type and
 * header for the event, and stops if there is nothing to record. It then cuts the payload to its
 * limit and has the queue's entry filled with a serialised RPC_LogEntry. Headers are lent to that
 * entry instead of copied, except for a request header that must first lose its encrypted
 * extensions. The call's log_started flag links events: it is set by a client request and checked
 * by the client responses that follow.
 */
#include "rpc/binarylog/binarylog_hook.h"

#include <optional>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/format.h"
#include "rpc/binarylog/binarylog_counters.h"
#include "rpc/binarylog/binarylog_peer.h"
#include "rpc/binarylog/binarylog_process.h"
#include "rpc/binarylog/binarylog_size.h"
#include "rpc/call/call.h"
#include "rpc/core/options.h"
#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

// What one event records: the entry type, the payload's message type (null when unknown) and
// whether the request header (else the response header) goes with it.
struct entryChoice {
  RPC_LogEntry::Type type;
  const google::protobuf::Message* message_type;
  bool request;
};

const google::protobuf::Message* resultType(const Call& call) {
  return call.md != nullptr ? call.md->result_type : nullptr;
}

// A stream description wins over a method description. With neither, the kind of message is
// unknown and nothing is logged.
std::optional<entryChoice> requestChoice(const Call& call, RPC_LogEntry::Type unary, RPC_LogEntry::Type stream) {
  if (call.sd != nullptr) return entryChoice{stream, call.sd->client_message_type, true};
  if (call.md != nullptr) return entryChoice{unary, call.md->argument_type, true};
  return std::nullopt;
}

std::optional<entryChoice> chooseEntry(hookEvent event, Call& call) {
  switch (event) {
    case hookClientRequestSent: {
      auto c = requestChoice(call, RPC_LogEntry::CLIENT_REQUEST, RPC_LogEntry::STREAM_CLIENT_REQUEST);
      // Set only once the request has an entry choice, so a call whose request was passed over,
      // for example while logging was off, gets no lone response records.
      if (c) call.log_started = true;
      return c;
    }
    case hookStreamMessageReceived:
      // Server calls do not set the flag, so stream messages received on that side stop here.
      if (!call.log_started) return std::nullopt;
      if (call.sd != nullptr) return entryChoice{RPC_LogEntry::STREAM_CLIENT_RESPONSE, call.sd->server_message_type, false};
      return entryChoice{RPC_LogEntry::CLIENT_RESPONSE, resultType(call), false};
    case hookClientResponseReceived:
      if (!call.log_started) return std::nullopt;
      // Logged as a plain CLIENT_RESPONSE even on a stream. Without a method description the
      // message type is null and the record carries none.
      return entryChoice{RPC_LogEntry::CLIENT_RESPONSE, resultType(call), false};
    case hookServerRequestReceived:
      return requestChoice(call, RPC_LogEntry::SERVER_REQUEST, RPC_LogEntry::STREAM_SERVER_REQUEST);
    case hookServerResponseSent:
      if (call.sd != nullptr) {
        // The presence bit decides, not the pointer: the legacy type is used only when the bit is
        // set.
        const bool mixed = (call.sd->optional_fields & StreamDesc::kHasLegacyMixedResultType) != 0;
        return entryChoice{RPC_LogEntry::STREAM_SERVER_RESPONSE,
                           mixed ? call.sd->legacy_mixed_result_type : call.sd->server_message_type, false};
      }
      return entryChoice{RPC_LogEntry::SERVER_RESPONSE, resultType(call), false};
    case hookServerFinished:
      // The finish of a server stream is also recorded as SERVER_RESPONSE, unlike the stream's own
      // messages.
      return entryChoice{RPC_LogEntry::SERVER_RESPONSE, resultType(call), false};
    default:
      return std::nullopt;
  }
}

// Lends a header to the entry for the time of one serialisation, without copying it.
class lentHeaders {
 public:
  explicit lentHeaders(RPC_LogEntry& entry) : entry_(entry) {}
  // Takes the borrowed headers back. Without this the entry's destructor would delete messages it
  // does not own.
  ~lentHeaders() {
    if (request_) (void)entry_.unsafe_arena_release_request();
    if (response_) (void)entry_.unsafe_arena_release_response();
  }
  lentHeaders(const lentHeaders&) = delete;
  lentHeaders& operator=(const lentHeaders&) = delete;

  void Request(RPC_Request* header) {
    entry_.unsafe_arena_set_allocated_request(header);
    request_ = true;
  }
  void Response(RPC_Response* header) {
    entry_.unsafe_arena_set_allocated_response(header);
    response_ = true;
  }

 private:
  RPC_LogEntry& entry_;
  bool request_ = false;
  bool response_ = false;
};

void setPeer(RPC_LogEntry& entry, const Call& call) {
  auto peer = parseBinaryLogPeer(call.remote_addr);
  // A bad address costs only the peer fields; the record is still written.
  if (!peer) {
    binaryLogErr(peer.error());
    return;
  }
  // An IPv4 address fills both fields, while a 16-byte address fits only peer_ip46.
  if (peer->ip.size() == 4) entry.set_peer_ip(binaryLogPeerIP(base::ByteView(peer->ip)));
  entry.set_peer_ip46(reinterpret_cast<const char*>(peer->ip.data()), peer->ip.size());
  entry.set_peer_port(peer->port);
}

base::TimePoint now(const Call& call) {
  // The call context's clock comes first, so a call given a fake clock gets that clock's
  // timestamps.
  return call.call_context ? call.call_context->clock()->Now() : base::RealClock()->Now();
}

// Serialises `entry` behind what `buf` holds; on failure `buf` is left as it was.
base::Error appendSerialized(const RPC_LogEntry& entry, base::Bytes& buf) {
  // Checked here because SerializePartialToArray does not look for missing required fields.
  if (!entry.IsInitialized()) {
    return base::Errorf("rpc: binarylog: RPC_LogEntry: missing required fields: %s", entry.InitializationErrorString());
  }
  const std::size_t size = entry.ByteSizeLong();
  const std::size_t old = buf.size();
  buf.resize(old + size);
  // The array call takes its size as an int, so a larger entry is refused before the cast could
  // overflow.
  if (size > static_cast<std::size_t>(INT32_MAX) || !entry.SerializePartialToArray(buf.data() + old, static_cast<int>(size))) {
    buf.resize(old);
    return base::Errorf("rpc: binarylog: RPC_LogEntry of %d bytes does not serialise", std::int64_t(size));
  }
  return base::Error();
}

base::Error fillEntry(logEntry& e, Call& call, const entryChoice& c, const Payload& payload,
                      std::optional<base::ByteView> pay) {
  RPC_LogEntry entry;
  // Declared after the entry so that it is destroyed first and releases the headers in time.
  lentHeaders lent(entry);
  std::optional<RPC_Request> redacted;
  entry.set_type(c.type);
  // The full length, not the cut one: a 300-byte payload logged with 256 bytes still records 300.
  entry.set_bytes(payload.PayLen);
  if (c.request) {
    setPeer(entry, call);
    if (call.req != nullptr && call.req->has_encrypted_extensions()) {
      // The header holds the extensions in clear again once written; the log keeps none of them.
      redacted.emplace(*call.req);
      redacted->clear_encrypted_extensions();
      lent.Request(&*redacted);
    } else if (call.req != nullptr) {
      lent.Request(call.req.get());
    }
  } else {
    lent.Response(&call.resp);
  }
  if (pay) entry.set_payload(reinterpret_cast<const char*>(pay->data()), pay->size());
  if (c.message_type != nullptr && RuntimeOptions().binarylog_log_payload_types.Load()) {
    entry.set_payload_type(c.message_type->GetDescriptor()->full_name());
  }
  e.traceID = call.span.TraceID;
  e.callID = call.id;
  e.ts = now(call);
  return appendSerialized(entry, e.buf);
}

}  // namespace

void binaryLogHook(hookEvent event, Call& call, Payload& payload) {
  if (!RuntimeOptions().binarylog.Load()) return;
  const std::optional<entryChoice> c = chooseEntry(event, call);
  if (!c) return;
  // Without payload bytes, the record is still written, just without a payload field.
  std::optional<base::ByteView> pay = payload.Pay;
  const PayloadLimit limit = logSize(call.md, call.sd, c->type);
  // Only a longer payload is cut. With a limit of 256, 300 bytes become 256 and 256 stay as they
  // are; a limit of 0 leaves an empty payload field.
  if (pay && limit.limited && static_cast<std::int64_t>(pay->size()) > limit.limit) {
    pay = pay->first(static_cast<std::size_t>(limit.limit));
  }
  // The callback borrows the call and the payload by reference, which is valid because the record
  // is built on this thread while the hook runs.
  BinaryLogQueue().Log([&](logEntry& e) { return fillEntry(e, call, *c, payload, pay); });
}

}  // namespace rpc
