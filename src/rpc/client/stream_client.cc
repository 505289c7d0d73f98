#include "rpc/client/stream_client.h"

#include <future>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/executor/executor.h"
#include "base/log/log.h"
#include "rpc/call/call.h"
#include "rpc/client/client.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_finish.h"
#include "rpc/client/client_intercept.h"
#include "rpc/client/client_response.h"
#include "rpc/client/client_start.h"
#include "rpc/client/client_wait.h"
#include "rpc/conn/conn.h"
#include "rpc/conn/netaddrconn.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/stream/stream.h"
#include "rpc/wire/framing.h"

namespace rpc {
namespace {

namespace intercept = observability::interceptors::intercept;

// What a stream that its caller lets go of while it is open is aborted with.
constexpr base::Sentinel kErrStreamReleased{"stream released by its caller"};

// The status of a frame whose write stopped waiting: the call's cancellation, which the end of
// the context it was made in or its own deadline has made (the write may see the end first).
base::status::Status writeStoppedStatus(const Call& call) {
  if (cancelStatusSlot::Ptr cancelled = call.cancelStatus.load()) return *cancelled;
  if (const base::ContextPtr& ctx = call.writeContext(); ctx != nullptr) {
    if (base::Error err = ctx->Err()) return contextStatus(err);
  }
  return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kDeadlineExceeded, "");
}

// Writes a client stream's frames: the first as the call's request, the others on the
// connection of the backend the call is on.
class clientStreamWire final : public streamWire {
 public:
  clientStreamWire(std::shared_ptr<Call> call, streamCallStart start, std::function<void()> unsent)
      : call_(std::move(call)), start_(std::move(start)), unsent_(std::move(unsent)) {}
  // The stream's sender task has ended: it sent no frame when the call has not started.
  ~clientStreamWire() override {
    if (!started_ && unsent_) unsent_();
  }

  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    const base::ByteView bytes = payload != nullptr ? payload->pay : base::ByteView();
    Call& call = *call_;
    if (!started_) {
      started_ = true;
      {
        std::lock_guard lock(call.mu);
        if (!call.req) call.req = newRequestHeader();
        *call.req->mutable_stream_header() = sh;
        call.marshaled_args.assign(bytes.begin(), bytes.end());
      }
      const base::status::Status st = start_();
      refreshConnection();
      return st.Err();
    }
    std::shared_ptr<conn> c = refreshConnection();
    if (c == nullptr) {
      // A cancelled call leaves its backend before it ends: the stream ends with the cancel.
      if (cancelStatusSlot::Ptr cancelled = call.cancelStatus.load()) return cancelled->Err();
      return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "stream call has no connection")
          .Err();
    }
    // The header and the observers' copy of the payload are kept from frame to frame, so that
    // a frame takes no heap block of its own for them.
    RPC_Request& hdr = hdr_;
    hdr.Clear();
    hdr.set_type(RPC_Request::STREAM_MESSAGE);
    MessagePtr m;
    {
      std::lock_guard lock(call.mu);
      hdr.set_id(call.id);
      m = call.newMessage();
    }
    *hdr.mutable_stream_header() = sh;
    m->logged = std::move(logged_);
    const writeRPCResp res = writeRPC(c.get(), call.writeContext(), *m, &hdr, bytes, call.md, call.sd, 0,
                                      call.deadline_done.get(), call.request_format);
    logged_ = std::move(m->logged);
    if (!res.st.is_null()) return res.st.Err();
    // The write stopped waiting because the call's context ended or its deadline passed: the
    // frame is not on the wire (or not whole), so the stream ends with the call's cancellation.
    if (res.timeout) return writeStoppedStatus(call).Err();
    std::lock_guard lock(call.mu);
    call.wire_out_bytes += res.n;
    return {};
  }

  std::shared_ptr<conn> connection() const override {
    std::lock_guard lock(mu_);
    return conn_;
  }

 private:
  // The connection of the call's backend now, kept for connection().
  std::shared_ptr<conn> refreshConnection() {
    std::shared_ptr<conn> c;
    {
      std::lock_guard lock(call_->mu);
      if (call_->nc != nullptr) c = call_->nc->connection();
    }
    std::lock_guard lock(mu_);
    conn_ = c;
    return c;
  }

  const std::shared_ptr<Call> call_;
  const streamCallStart start_;
  const std::function<void()> unsent_;
  // Used only by the thread writing a frame (one at a time, see streamWire).
  bool started_ = false;
  RPC_Request hdr_;
  base::Bytes logged_;
  mutable std::mutex mu_;
  std::shared_ptr<conn> conn_;  // guarded by mu_
};

}  // namespace

streamCallStart streamSendStep(std::shared_ptr<Call> call, std::weak_ptr<const streamImpl> stream,
                               streamCallStart send) {
  auto sends = std::make_shared<int>(0);
  return [call = std::move(call), stream = std::move(stream), send = std::move(send), sends] {
    if ((*sends)++ == 0) return send();
    std::shared_ptr<const streamImpl> s = stream.lock();
    if (s == nullptr || !s->retryAllowed()) {
      std::lock_guard lock(call->mu);
      return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kError,
                                  "stream not retried: " + call->status.String());
    }
    if (!RuntimeOptions().stream_disable_override_first_msg_token.Load()) {
      std::lock_guard lock(call->mu);
      if (call->req) call->req->mutable_stream_header()->set_tokens(0);
    }
    return send();
  };
}

std::shared_ptr<streamImpl> newClientStream(std::shared_ptr<Call> call, const StreamDesc& sd, streamCallStart start,
                                            std::function<void()> unsent) {
  Call& c = *call;
  auto s = std::make_shared<streamImpl>(
      c, std::make_unique<clientStreamWire>(std::move(call), std::move(start), std::move(unsent)),
      streamConfigOf(sd, false));
  std::lock_guard lock(c.mu);
  c.bidi_stream = s.get();
  c.bidi_streaming = true;
  return s;
}

std::shared_ptr<streamImpl> openClientStream(std::shared_ptr<Call> call, std::shared_ptr<ClientConn> cc,
                                             const StreamDesc& sd, const intercept::Params& params,
                                             CallOptions options) {
  // A call whose stream goes before sending anything has not left this process: it is finished
  // here, without its stream (which is going).
  std::function<void()> finishUnsent = [call, options] {
    {
      std::lock_guard lock(call->mu);
      call->bidi_stream = nullptr;
      call->bidi_streaming = false;
    }
    std::ignore = call->setStatus(rpcstatus::kCancelled, "stream closed before its call");
    std::ignore = finishUsing(*call, options);
  };
  // The stream is made first so that the start, which runs on its sender task, can hand it to
  // the waiting task; the start reaches it through `self`, set below before any frame is sent.
  auto self = std::make_shared<std::weak_ptr<streamImpl>>();
  streamCallStart start = [call, cc, params, options, self, finishUnsent] {
    std::shared_ptr<streamImpl> stream = self->lock();
    if (stream == nullptr) {
      finishUnsent();
      return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kCancelled, "stream closed before its call");
    }
    auto firstSent = std::make_shared<std::promise<base::status::Status>>();
    std::future<base::status::Status> sent = firstSent->get_future();
    streamCallStart send = streamSendStep(call, stream, [call, cc, params, firstSent]() mutable {
      base::status::Status st = cc->sendRPC(call, params);
      if (firstSent) {
        firstSent->set_value(st);
        firstSent.reset();
      }
      return st;
    });
    const base::Error refused = base::RunInBackground([call, cc, stream, send, params, options] {
      callSteps steps;
      steps.send = send;
      steps.handleResponse = [&call](callEvent& ev) { return ev.nc != nullptr && handleResponse(*call, *ev.nc, ev); };
      steps.sendCancel = [&call, &cc](MessagePtr m, RPC_Request& hdr) { cc->sendCancel(*call, std::move(m), hdr); };
      sendAndWait(*call, *cc, steps);
      // A call whose stream was aborted (by either side) ends with the abort's status.
      if (const base::status::Status aborted = stream->abortStatus(); !aborted.is_null() && !aborted.ok()) {
        std::lock_guard lock(call->mu);
        if (call->status.ok()) call->status = aborted;
      }
      stream->callEnded(call->Err());
      // The stream's last frames (an abort, a half-close) go out on the call's backend before
      // the call leaves it, and nothing of the stream is written while the call finishes.
      stream->awaitSenderDone();
      cc->stopRPC(*call);
      if (std::optional<receiveData> data = finishUsing(*call, options)) {
        std::ignore = interceptClientReceive(*call, *data, params);
      }
    });
    if (refused) {
      // The call never went out: it is finished here, and its stream, whose sender runs this,
      // ends with the status.
      const base::status::Status st = NoThreadStatus("a stream's call", refused);
      {
        std::lock_guard lock(call->mu);
        call->status = st;
      }
      if (std::optional<receiveData> data = finishUsing(*call, options)) {
        std::ignore = interceptClientReceive(*call, *data, params);
      }
      return st;
    }
    return sent.get();
  };
  std::shared_ptr<streamImpl> stream = newClientStream(std::move(call), sd, std::move(start), std::move(finishUnsent));
  *self = stream;
  return stream;
}

std::pair<std::shared_ptr<rpctypes::Stream>, base::Error> Client::NewStream(const base::ContextPtr& ctx,
                                                                           const std::string& method,
                                                                           const StreamDesc* desc,
                                                                           const CallOptions& options) const {
  if (streamHook) {
    std::shared_ptr<rpctypes::Stream> stream = streamHook(ctx, method, desc, options);
    if (stream == nullptr) return {nullptr, base::Error("rpc: the stream hook made no stream for " + method)};
    return {std::move(stream), {}};
  }
  if (Conn == nullptr) base::log::Fatal("rpc: Client.NewStream with uninitialized Client");

  auto call = std::make_shared<Call>();
  call->client = Conn.get();
  call->service = serviceName;
  call->monitoring_name = suffix.empty() ? serviceName : serviceName + "_" + suffix;
  call->svcd = sd;
  callClientInit(*call, ctx);
  call->setMethod(method);
  if (desc == nullptr) {
    const ServiceDesc* svc = call->svcd != nullptr ? call->svcd : LookupServiceDesc(call->service);
    if (svc != nullptr) desc = FindStreamDesc(*svc, call->method_name);
    if (desc == nullptr) return {nullptr, call->setStatus(rpcstatus::kClientError, "unknown stream " + method)};
  }
  call->sd = desc;
  call->request_format = requestFormatOf(desc->request_format);
  base::Result<base::Duration> timeout = startUsing(*call, nullptr, nullptr, nullptr, options);

  const intercept::Params params(call->id, desc->package_name, call->service, call->method_name, true, call->parent_context,
                                 Conn->Addr());
  base::Error err = interceptClientStart(*call, params);
  if (!err && !timeout) err = timeout.error();
  if (!err) err = initReq(*call, *timeout);
  if (err) {
    std::ignore = finishUsing(*call, options);
    return {nullptr, err};
  }
  watchParentDone(*call);
  startRPC(*call);
  std::shared_ptr<streamImpl> stream = openClientStream(call, Conn, *desc, params, options);
  // The caller's last reference aborts a stream still open, so that its call ends; the task
  // that waits for the call keeps the stream itself until then.
  return {std::shared_ptr<rpctypes::Stream>(stream.get(),
                                            [stream](rpctypes::Stream*) mutable {
                                              stream->Abort(kErrStreamReleased);
                                              stream.reset();
                                            }),
          {}};
}

}  // namespace rpc
