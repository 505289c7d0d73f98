/*
 * Runs the client side of a streaming call. The stream's wire turns the first frame into the
 * call's request and starts the call, then writes later frames straight to the connection of the
 * call's current backend. The start launches a background task that sends the request, waits for
 * responses and aborts the stream once the call ends; the sender task blocks until the first send
 * has a status. Both tasks work on one Call, whose mutex is taken here around its request header,
 * status and backend pointer.
 */
#include "rpc/stream_client.h"

#include <future>
#include <mutex>
#include <utility>

#include "base/executor/executor.h"
#include "rpc/call.h"
#include "rpc/client_channel.h"
#include "rpc/client_response.h"
#include "rpc/client_wait.h"
#include "rpc/observability/interceptors/intercept/intercept.h"
#include "rpc/conn.h"
#include "rpc/framing.h"
#include "rpc/netaddrconn.h"
#include "rpc/options.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/service_desc.h"
#include "rpc/stream.h"

namespace rpc {
namespace {

// Writes a client stream's frames: the first as the call's request, the others on the
// connection of the backend the call is on.
class clientStreamWire final : public streamWire {
 public:
  clientStreamWire(std::shared_ptr<Call> call, streamCallStart start)
      : call_(std::move(call)), start_(std::move(start)) {}

  base::Error writeStreamFrame(const StreamHeader& sh, const message* payload) override {
    const base::ByteView bytes = payload != nullptr ? payload->pay : base::ByteView();
    Call& call = *call_;
    if (!started_) {
      // Set before the start runs, so a failed start is not repeated: the next frame takes the
      // connection path and gets kUnreachable if the call has no backend.
      started_ = true;
      {
        std::lock_guard lock(call.mu);
        if (!call.req) call.req = std::make_unique<RPC_Request>();
        *call.req->mutable_stream_header() = sh;
        // Copied because the view only borrows the payload's bytes, while the call may need them
        // again for a resend after this frame has returned.
        call.marshaled_args.assign(bytes.begin(), bytes.end());
      }
      // Runs with the lock released, since it blocks on another task that uses the same call.
      const base::status::Status st = start_();
      refreshConnection();
      return st.Err();
    }
    std::shared_ptr<conn> c = refreshConnection();
    if (c == nullptr) {
      return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kUnreachable, "stream call has no connection")
          .Err();
    }
    RPC_Request hdr;
    hdr.set_type(RPC_Request::STREAM_MESSAGE);
    MessagePtr m;
    base::ContextPtr ctx;
    {
      // The id and context are read under the lock, which is released before the write so that a
      // slow connection does not hold up other users of the call.
      std::lock_guard lock(call.mu);
      hdr.set_id(call.id);
      m = call.newMessage();
      ctx = call.call_context;
    }
    *hdr.mutable_stream_header() = sh;
    const writeRPCResp res =
        writeRPC(c.get(), ctx, *m, &hdr, bytes, call.md, call.sd, 0, call.deadline_done.get(), call.request_format);
    if (!res.st.is_null()) return res.st.Err();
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
    // The two locks are taken one after the other, never nested, so no lock order arises between
    // them. A call without a backend stores null, which connection() then returns.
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
  bool started_ = false;  // the sender task only
  mutable std::mutex mu_;
  std::shared_ptr<conn> conn_;  // guarded by mu_
};

}  // namespace

streamCallStart streamSendStep(std::shared_ptr<Call> call, std::weak_ptr<const streamImpl> stream,
                               streamCallStart send) {
  // On the heap so that copies of the returned function share one count: the first run sees 0 and
  // sends at once, the second sees 1 and must pass the retry check.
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

std::shared_ptr<streamImpl> newClientStream(std::shared_ptr<Call> call, const StreamDesc& sd, streamCallStart start) {
  // Stays valid after the pointer is moved below, because the stream's wire then owns the call.
  // The call points back at the stream without owning it.
  Call& c = *call;
  auto s = std::make_shared<streamImpl>(c, std::make_unique<clientStreamWire>(std::move(call), std::move(start)),
                                        streamConfigOf(sd, false));
  std::lock_guard lock(c.mu);
  c.bidi_stream = s.get();
  c.bidi_streaming = true;
  return s;
}

std::shared_ptr<streamImpl> openClientStream(std::shared_ptr<Call> call, ClientConn& cc, const StreamDesc& sd,
                                             const observability::interceptors::intercept::Params& params) {
  // The stream is made first so that the start, which runs on its sender task, can hand it to
  // the waiting task; the start reaches it through `self`, set below before any frame is sent.
  auto self = std::make_shared<std::weak_ptr<streamImpl>>();
  // Holds the stream weakly: the stream owns its wire and the wire owns this function, so a strong
  // pointer would form a cycle and never be freed. `cc` is held by reference and must outlive the
  // call's background task.
  streamCallStart start = [call, &cc, params, self] {
    std::shared_ptr<streamImpl> stream = self->lock();
    if (stream == nullptr) {
      return base::status::Status(rpcstatus::RPCSpace(), rpcstatus::kCancelled, "stream closed before its call");
    }
    auto firstSent = std::make_shared<std::promise<base::status::Status>>();
    std::future<base::status::Status> sent = firstSent->get_future();
    streamCallStart send = streamSendStep(call, stream, [call, &cc, params, firstSent]() mutable {
      base::status::Status st = cc.sendRPC(call, params);
      if (firstSent) {
        firstSent->set_value(st);
        // A promise takes only one value and a second set_value throws, so a resend finds it gone
        // and just returns its status.
        firstSent.reset();
      }
      return st;
    });
    base::RunInBackground([call, &cc, stream, send] {
      callSteps steps;
      steps.send = send;
      steps.handleResponse = [&call](callEvent& ev) { return ev.nc != nullptr && handleResponse(*call, *ev.nc, ev); };
      steps.sendCancel = [&call, &cc](MessagePtr m, RPC_Request& hdr) { cc.sendCancel(*call, std::move(m), hdr); };
      sendAndWait(*call, cc, steps);
      const base::Error err = call->Err();
      // Even a call that ended without an error aborts the stream, with kErrStreamClosed.
      stream->Abort(err ? err : base::Error(kErrStreamClosed));
      cc.stopRPC(*call);
    });
    return sent.get();
  };
  std::shared_ptr<streamImpl> stream = newClientStream(std::move(call), sd, std::move(start));
  *self = stream;
  return stream;
}

}  // namespace rpc
