/*
 * Builds and writes the answers of server calls and cancels such calls from outside. sendResponse
 * fills the call's reused response header, takes what it needs from the call and the connection
 * under their separate locks, and writes the frame with neither held. A guard object set up first
 * completes the duplicate entry on each return, so later steps must leave the final status and
 * payload copy where it reads them. SendStreamResponse wraps it for intermediate messages, and
 * cancelServerCall records the first cancel before it finishes the context and aborts a stream.
 */
#include "rpc/server/server_response.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/log/log.h"
#include "cloud/transport/ssa/netconn/netconn.h"
#include "privacy/propagation/propagation.h"
#include "privacy/wrapper/options.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/conn/conn.h"
#include "rpc/core/server_id.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/wire/framing.h"
#include "rpc/wire/wire_status.h"
#include "security/rpcspextutil/rpcspextutil.h"

namespace rpc {
namespace {

namespace rs = rpcstatus;

// The response's type when it carries a stream message (RPC_Request.Type STREAM_MESSAGE).
constexpr std::int32_t kStreamMessage = 4;
// The server protocol version a connection's first response announces (SERVER_SIDE_HEALTH_CHECKS).
constexpr std::int32_t kServerProtocolVersion = 2;

std::atomic<serverStreamAborter*>& streamAborter() {
  static std::atomic<serverStreamAborter*> aborter{nullptr};
  return aborter;
}

double UnixSeconds(base::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double Seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// The status a write reported, or, for a time-out the writer gave none for, the writer's own text
// as a DEADLINE_EXCEEDED of the RPC space, so that a time-out never reads as success.
base::status::Status WriteStatus(const writeRPCResp& res) {
  // A status the writer did give wins, even on a time-out; only a time-out that reports OK gets
  // the substitute below.
  if (!res.timeout || !res.st.ok()) return res.st;
  return base::status::Status(rs::RPCSpace(), rs::kDeadlineExceeded,
                              res.completeTimeout ? "timeout waiting to write" : "timeout while writing");
}

// Puts the privacy context to return into the header (or its stream header), when the
// propagation options allow it for this response.
void AttachPrivacyContext(const Call& call, RPC_Response& resp, const StreamHeader* sh, bool final) {
  if (!privacy::wrapper::RpcPropagationOption()->Load() || !privacy::wrapper::GoBackwardPropagationOption()->Load()) {
    return;
  }
  // A stream response needs its own option as well, and must be final or end the data: a
  // mid-stream message with final false carries no context even with all options on.
  const bool forStream = sh != nullptr && privacy::wrapper::StreamBackwardPropagationOption()->Load() &&
                         (final || sh->end_of_data());
  if (sh == nullptr ? !final : !forStream) return;
  auto r = privacy::propagation::GetForResponse(call.call_context);
  // A failed lookup or an absent context leaves the field unset; the response is still sent.
  if (!r.status.ok() || !r.pc) return;
  if (sh == nullptr) {
    *resp.mutable_privacy_context() = std::move(*r.pc);
  } else {
    *resp.mutable_stream_header()->mutable_privacy_context() = std::move(*r.pc);
  }
}

}  // namespace

std::pair<MessagePtr, base::Error> sendResponse(Call& call, const dupEntryPtr& dup,
                                                std::optional<base::ByteView> payload, base::Duration elapsed,
                                                bool final, const StreamHeader* sh) {
  // What the duplicate entry is completed with on the way out: the status the peer was sent
  // (the call's, unless the write failed) and the payload as written.
  const bool completeDup = dup != nullptr && !processDupTable().done(dup);
  // Declared before the guard, which refers to both: locals are destroyed in reverse order, so its
  // destructor still finds them alive and sees the values assigned further down.
  base::status::Status writeFailure;
  base::Bytes payCopy;
  struct DupCompletion {
    Call& call;
    const bool active;
    const base::status::Status& writeFailure;
    base::Bytes& payCopy;
    const dupEntryPtr& dup;
    ~DupCompletion() {
      if (!active) return;
      base::status::Status st = writeFailure;
      if (st.ok()) {
        // Read at exit, not at entry, so that a status set on the way, such as the one for a
        // missing connection, is what the entry gets.
        std::lock_guard lock(call.mu);
        st = call.status;
      }
      dupFinishRequest(dup, st, std::move(payCopy));
    }
  } completion{call, completeDup, writeFailure, payCopy, dup};

  // A server call's connection is always the framed connection it arrived on.
  conn* c = dynamic_cast<conn*>(call.conn.get());
  // The cast gives null both for a call without a connection and for one on another kind of
  // connection.
  if (c == nullptr) {
    return {nullptr, call.setStatus(rs::kServerError, "RPC Call structure needs initialization")};
  }

  MessagePtr buf = call.newMessage();
  RPC_Response& resp = call.resp;
  // The header object belongs to the call and serves each of its responses, so fields of the
  // previous one must go first.
  resp.Clear();
  if (sh != nullptr) {
    resp.set_type(kStreamMessage);
    *resp.mutable_stream_header() = *sh;
  }
  resp.set_server_id(ServerID());
  resp.set_id(call.id);
  AttachPrivacyContext(call, resp, sh, final);

  bool withExtensions = sh == nullptr ? final : sh->end_of_data();
  if (!withExtensions && final && sh != nullptr) {
    // This lock ends with the block, before the call's mutex is taken below; keep the two apart.
    std::lock_guard lock(c->mu);
    withExtensions = c->sendResponseExtensionsOnAbortedStream;
  }
  base::status::Status status;
  {
    std::lock_guard lock(call.mu);
    if (withExtensions) {
      // Taken out of the call under its lock, so one set of extensions goes out with one response
      // at most.
      std::shared_ptr<proto2::bridge::MessageSet> ext = std::move(call.resp_ext);
      call.resp_ext = nullptr;
      if (ext != nullptr) {
        if (!call.status.ok()) security::rpcspextutil::HandleRPCError(ext.get());
        *resp.mutable_response_extensions() = *ext;
      }
    }
    if (call.streaming) {
      ++call.num_message_send;
      resp.set_seqno(call.seqno);
      // Written only when false: a final response leaves the field unset.
      if (!final) resp.set_final_response(false);
    }
    // A copy made under the lock, so the header is marshalled from one consistent status without
    // holding the call's mutex.
    status = call.status;
  }
  {
    // Test and set happen under one lock, so of several calls answering on this connection only
    // one announces the version.
    std::lock_guard lock(c->mu);
    if (!c->sentVersion) {
      resp.set_protocol_version(kServerProtocolVersion);
      c->sentVersion = true;
    }
  }
  const bool notFinalMessage = call.streaming && !final;
  MarshalStatus(&resp, status, notFinalMessage);
  resp.set_server_start(UnixSeconds(call.start));
  resp.set_server_elapsed(Seconds(elapsed));

  // An explicit payload goes before pay_value; with neither, the body stays empty.
  FramePayload body;
  if (payload) {
    body = *payload;
  } else if (call.pay_value != nullptr) {
    body = static_cast<const google::protobuf::Message*>(call.pay_value.get());
  }
  // The writer is asked for a payload copy only when the guard will store it in a duplicate entry.
  writeRPCResp res = writeRPC(c, call.parent_context, *buf, &resp, body, call.md, call.sd,
                              completeDup ? kWriteKeepPayloadCopy : 0, call.deadline_done.get(), call.response_format);
  // The same header goes out again with the encoding failure as status and no body. The first
  // result stays in res, so the caller and the duplicate entry get the failure, not the outcome of
  // this second write.
  if (res.encodeFailure) {
    MarshalStatus(&resp, res.st, notFinalMessage);
    writeRPC(c, call.parent_context, *buf, &resp, std::monostate{}, call.md, call.sd, 0, call.deadline_done.get(),
             call.response_format);
  }
  const base::status::Status reported = WriteStatus(res);
  // Must precede the time-out return below, or the guard would complete the entry with the call's
  // own status.
  writeFailure = reported;
  if (res.timeout) {
    if (auto v = base::log::V(2)) {
      v.Infof("%v: sendResponse.writeRPC timed out: completeTimeout=%t, res.st=%v", c->String(), res.completeTimeout,
              reported.String());
    }
    return {std::move(buf), reported.Err()};
  }
  {
    std::lock_guard lock(call.mu);
    call.resp_len += res.n;
    call.wire_out_bytes += res.n;
    // Set before the hooks run, since they are handed this same header data.
    if (sh != nullptr && sh->pure_control_message()) buf->hd.PureControlMessage = true;
    // Hooks run with the call's mutex held, so a hook must not lock it again. A final response
    // runs none here.
    if (!final) runHooksLocked(call, hookServerResponseSent, &buf->hd);
  }
  payCopy = std::move(res.payCopy);
  return {std::move(buf), reported.Err()};
}

base::Error SendStreamResponse(Call& call) {
  const base::Duration sinceStart = std::chrono::duration_cast<base::Duration>(base::RealClock()->Now() - call.start);
  // Emptied before it is called, so the hook runs for the first message only.
  if (auto hook = std::exchange(call.pre_resp_hook, nullptr)) hook(sinceStart);
  auto [buf, err] = sendResponse(call, nullptr, std::nullopt, sinceStart, false, nullptr);
  buf.reset();
  // Raised after the send, and also when it failed: with seqno 5 the message carries 5 and the
  // next one 6.
  ++call.seqno;
  // A closed connection is left out of the log but is still returned to the caller.
  if (err && !base::Is(err, cloud::transport::ssa::netconn::kErrClosed)) {
    base::log::Warning("RPC stream Server response error: ", err);
  }
  return err;
}

void cancelServerCall(Call& call, const base::status::Status& status) {
  if (auto v = base::log::V(2)) v.Infof("%v: cancelServerCall(%v)", call.String(), status.String());
  if (status.is_null()) base::log::Fatal("call.cancelServerCall: st==nil");
  {
    // Check and store share one lock, so two cancels at once cannot both pass. It is released
    // before the context and the aborter are called.
    std::lock_guard lock(call.mu);
    if (call.cancelStatus.load() != nullptr) return;
    call.cancelStatus.store(std::make_shared<const base::status::Status>(status));
  }
  if (call.ctx != nullptr) call.ctx->finish(status);
  if (call.bidi_stream != nullptr) {
    if (serverStreamAborter* aborter = streamAborter().load()) aborter->abortStream(call, status.Err());
  }
}

serverStreamAborter* setServerStreamAborter(serverStreamAborter* aborter) { return streamAborter().exchange(aborter); }

}  // namespace rpc
