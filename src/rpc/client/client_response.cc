/*
 * Turns one response event into changes on its call and tells the waiting task whether to go on.
 * handleResponse finishes the frame before it takes the call's lock; handleLocked then does the
 * rest under that lock. There the protection checks come before the server's status and payload
 * are taken, and the status decides whether a payload is decoded at all. Bidirectional frames
 * branch off to their stream before decoding and hooks. Once the stream or the hooks have had
 * their turn, call.resp is cleared, so what must last is copied to other fields first.
 */
#include "rpc/client/client_response.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "base/exectrace/exectrace.h"
#include "base/log/log.h"
#include "base/protodeps/protodeps.h"
#include "privacy/privacycontext/privacycontext.h"
#include "privacy/wrapper/options.h"
#include "rpc/call/call.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/stream/stream.h"
#include "rpc/wire/wire_status.h"

namespace rpc {
namespace {

// The server's seconds (any double a peer sends) as a duration, held at the range of
// nanoseconds in 64 bits; NaN reads as 0.
base::Duration secondsToDuration(double seconds) {
  const double ns = seconds * 1e9;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // NaN would slip through both range tests below, as its comparisons are false, and reach the
  // cast.
  if (ns != ns) return base::Duration::zero();
  // 2^63 is one past the largest 64-bit count, hence >=; casting an out-of-range double is
  // undefined. In range, 0.25 s gives 250000000 ns.
  if (ns >= kTwoTo63) return base::Duration::max();
  if (ns <= -kTwoTo63) return base::Duration::min();
  return base::Duration(static_cast<base::Duration::rep>(ns));
}

base::TimePoint unixSecondsToTime(double seconds) { return base::TimePoint(secondsToDuration(seconds)); }

// Decodes `pay` into `into`, merging; partial messages pass only when `partial`.
bool mergePayload(google::protobuf::Message& into, base::ByteView pay, bool partial) {
  google::protobuf::io::CodedInputStream in(pay.data(), static_cast<int>(pay.size()));
  const bool ok = partial ? into.MergePartialFromCodedStream(&in) : into.MergeFromCodedStream(&in);
  // A parse can stop at an end-group tag and still succeed, so the payload must also have been
  // read to its end.
  return ok && in.ConsumedEntireMessage();
}

// handleResponse with the call's lock held, from the finished frame on.
bool handleLocked(Call& call, RPC_Response& hdr, MessagePtr m) {
  call.resp_len += m->hd.PayLen;
  call.wire_in_bytes += m->hd.WireLen;
  const bool bidi = call.bidi_streaming && call.bidi_stream != nullptr;
  if (auto v = base::log::V(2)) {
    v.Infof("%v.handleResponse streaming=%t bidiStreaming=%t", call.String(), call.streaming, call.bidi_streaming);
  }

  if (hdr.has_response_extensions()) {
    // Once its stream has an abort status, a bidirectional call keeps the resp_ext it had; the
    // header loses its extensions either way.
    if (!bidi || call.bidi_stream->abortStatus().is_null()) {
      call.resp_ext = std::make_shared<proto2::bridge::MessageSet>(std::move(*hdr.mutable_response_extensions()));
    }
    hdr.clear_response_extensions();
  }

  // Encryption is checked first: a call that asked for both protections and got neither reports
  // the missing encryption.
  if (call.encrypted && !m->encrypted) {
    base::log::Error("missing encryption");
    (void)call.setStatusLocked(rpcstatus::kClientError, "RPC response not encrypted");
    return false;
  }
  if (call.signed_ && !m->signed_) {
    base::log::Error("missing signature");
    (void)call.setStatusLocked(rpcstatus::kClientError, "RPC response missing security signature");
    return false;
  }

  call.resp = std::move(hdr);
  call.status = UnmarshalStatus(call.resp);
  call.server_start = unixSecondsToTime(call.resp.server_start());
  call.server_elapsed = secondsToDuration(call.resp.server_elapsed());

  // Kept from before the update below: the last response clears call.streaming, yet its message
  // must still go to the queue.
  const bool streamed = call.streaming;
  if (bidi) {
    const StreamHeader sh = streamingResponse(call, call.resp);
    // The stream owns the message from here on, so nothing below may touch it; true from
    // recvIncoming ends the bidirectional call.
    if (call.bidi_stream->recvIncoming(&sh, std::move(m))) call.bidi_streaming = false;
    call.resp.Clear();
    return call.bidi_streaming && call.status.ok();
  }
  if (streamed) {
    ++call.num_message_recv;
    // Only an explicit final_response of false keeps the stream open; an absent field ends it just
    // as true does.
    call.streaming = call.resp.has_final_response() && !call.resp.final_response();
  }
  if (auto v = base::log::V(2)) {
    v.Infof("%v.handleResponse set Error=%v streaming=%t", call.String(), call.status.String(), call.streaming);
  }

  hookEvent event = hookClientResponseReceived;
  if (call.status.ok()) {
    if (streamed && call.inter != nullptr) {
      if (call.resp.has_seqno()) call.seqno = static_cast<std::int32_t>(call.resp.seqno());
      // A fresh message per response, because the queue takes it over.
      std::unique_ptr<google::protobuf::Message> msg(call.inter->New());
      if (!mergePayload(*msg, m->pay, false)) {
        (void)call.setStatusLocked(rpcstatus::kClientError, std::string(base::protodeps::kErrParse.text));
        return false;
      }
      if (call.stream_queue) call.stream_queue->Push(std::move(msg));
      event = hookStreamMessageReceived;
    } else if (call.reply) {
      if (!mergePayload(*call.reply, m->pay, call.allow_partial_unverified_lazy)) {
        (void)call.setStatusLocked(rpcstatus::kClientError, std::string(base::protodeps::kErrParse.text));
        return false;
      }
    }
  }

  // Outside the status check, so an error response passes its privacy context back too; it must
  // precede the clearing of call.resp.
  if (privacy::wrapper::RpcPropagationOption()->Load() && privacy::wrapper::GoBackwardPropagationOption()->Load() &&
      call.resp.has_privacy_context()) {
    privacy::privacycontext::MergeFromResponse(call.call_context, &call.resp.privacy_context());
  }

  runHooksLocked(call, event, &m->hd);
  call.resp.Clear();
  return call.status.ok() && call.streaming;
}

}  // namespace

bool handleResponse(Call& call, netAddrConn& nc, callEvent& ev) {
  bool keepWaiting = true;
  base::exectrace::WithRegion(call.call_context, "handleResponse", [&] {
    // A closing backend sends the call its error event; the response is dropped meanwhile.
    std::shared_ptr<conn> c = nc.closingStatus().is_null() ? nc.connection() : nullptr;
    if (!c || !ev.resp) {
      ev.msg.reset();
      return;
    }
    base::Result<MessagePtr> fin = c->finishReadRPC(*ev.resp, std::move(ev.msg), ev.n, ev.err);
    if (!fin) {
      if (auto v = base::log::V(2)) v.Infof("%v: finishReadRPC failed: %v", nc.String(), fin.error());
      // The server has answered the call, so it is not sent again: counted as received, the
      // call ends with the close's error event.
      {
        std::lock_guard lock(call.mu);
        call.wire_in_bytes += ev.n;
      }
      // A plain error takes the default code: "torn" closes the backend with RPC::UNREACHABLE:
      // torn.
      nc.close(rpcstatus::Default(fin.error(), rpcstatus::kUnreachable));
      return;
    }
    std::lock_guard lock(call.mu);
    keepWaiting = handleLocked(call, *ev.resp, std::move(*fin));
  });
  return keepWaiting;
}

}  // namespace rpc
