#include "rpc/testing/call_dispatch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "base/clock.h"
#include "base/executor/executor.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/status/errors.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/conn/conn.h"
#include "rpc/core/errors.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/observability/stats/rpcstats/connstatus.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/server/dup_suppress.h"
#include "rpc/server/server_response.h"
#include "rpc/stream/stream.h"
#include "rpc/stream/stream_server.h"
#include "rpc/wire/framing.h"

namespace rpc::testing {
namespace {

namespace rs = rpcstatus;

// The counter kind of a received frame's type, or none for a type that is not counted.
std::optional<int> RequestKind(std::int32_t type) {
  switch (type) {
    case RPC_Request::REQUEST: return 0;
    case RPC_Request::HEALTH_CHECK: return 1;
    case RPC_Request::CANCEL_REQUEST: return 2;
    case RPC_Request::CHANNEL_OPTIONS: return 3;
    case RPC_Request::STREAM_MESSAGE: return 4;
    default: return std::nullopt;
  }
}

// The lowest wire level a method's server-required state admits; an unsettled state admits
// privacy only, so that a method never runs below what it may require.
SecurityLevel LowestAdmitted(SecState required) {
  switch (required) {
    case SecState::kNone: return SecurityLevel::kNone;
    case SecState::kIntegrity: return SecurityLevel::kIntegrity;
    default: return SecurityLevel::kPrivacy;
  }
}

base::status::Status StatusOfHandlerError(const base::Error& err) {
  auto [st, found] = base::status::FromError(err);
  if (found && !st.is_null()) return st;
  return base::status::Status(rs::RPCSpace(), rs::kServerError, err.message());
}

base::Duration Since(base::TimePoint start) {
  return std::chrono::duration_cast<base::Duration>(base::RealClock()->Now() - start);
}

// Makes `call` the server call of a request frame, which takes the frame's header over as its
// `req`: for a method with its decoded argument in `args`, for a stream with its description in
// `sd`; or with its status set to why the method cannot run (and neither).
void ServerCall(Call& callRef, conn& c, RequestHeaderPtr header, const message& msg, bool insecureLoopback) {
  Call* const call = &callRef;
  call->req = std::move(header);
  const RPC_Request& hdr = *call->req;
  // The connection outlives every call the dispatch makes on it: the dispatch waits for them.
  call->conn = std::shared_ptr<CallConn>(std::shared_ptr<CallConn>(), &c);
  call->remote_addr = c.raddr().address;
  call->remote_peer = c.auth().RemotePeer();
  call->start = base::RealClock()->Now();
  call->id = hdr.id();
  call->setMethod(hdr.method());
  call->signed_ = msg.signed_;
  call->encrypted = msg.encrypted;
  call->wire_security_level = msg.wireSecurityLevel;
  call->request_format = call->response_format = hdr.payload_format();
  NewCallContext(*call, nullptr);
  if (hdr.has_deadline()) {
    call->ctx->SetDeadline(call->start + std::chrono::duration_cast<base::Duration>(
                                             std::chrono::duration<double>(hdr.deadline())));
  }
  call->svcd = LookupServiceDesc(call->service);
  call->md = call->svcd != nullptr ? FindMethodDesc(*call->svcd, call->method_name) : nullptr;
  if (call->md == nullptr && call->svcd != nullptr) call->sd = FindStreamDesc(*call->svcd, call->method_name);
  const bool isStream = call->sd != nullptr && call->sd->handler != nullptr;
  if (!isStream && (call->md == nullptr || call->md->handler == nullptr || call->md->argument_type == nullptr)) {
    call->sd = nullptr;
    std::ignore = call->setStatus(rs::kNoSuchMethod, base::Sprintf("no such method: %q", hdr.method()));
    return;
  }
  const RpcDesc& desc = isStream ? static_cast<const RpcDesc&>(*call->sd) : *call->md;
  const SecurityLevel lowest = LowestAdmitted(desc.serverRequiredSecState());
  if (!insecureLoopback && msg.wireSecurityLevel < lowest) {
    std::ignore = call->setStatus(rs::kInsufficientSecurity,
                    base::Sprintf("%s requires %s; the request arrived with %s", hdr.method(),
                                  SecurityLevelName(lowest), SecurityLevelName(msg.wireSecurityLevel)));
    return;
  }
  if (isStream) return;
  // A method that answers with a stream sends its messages before the final response.
  call->streaming = (call->md->optional_fields & MethodDesc::kHasStreamType) != 0;
  call->args.reset(call->md->argument_type->New());
  if (!call->args->ParseFromArray(msg.pay.data(), static_cast<int>(msg.pay.size()))) {
    call->args.reset();
    std::ignore = call->setStatus(rs::kClientError, base::Sprintf("cannot decode the %s argument", hdr.method()));
  }
}

// Sends the call's final response and reports the end of the call.
void Finish(Call& call, const dupEntryPtr& dup, std::optional<base::ByteView> payload) {
  auto [buf, err] = sendResponse(call, dup, payload, Since(call.start), true, nullptr);
  if (err && base::log::V(2)) base::log::Infof("%v: final response: %v", call.String(), err);
  call.elapsed = Since(call.start);
  runHooks(call, hookServerFinished, buf != nullptr ? &buf->hd : nullptr);
}

void RunHandler(Call& call, const DispatchConfig& config, const dupEntryPtr& dup) {
  if (call.args != nullptr) {
    if (base::Error err = call.md->handler(config.server, call, *call.args)) {
      std::lock_guard lock(call.mu);
      call.status = StatusOfHandlerError(err);
      call.pay_value.reset();
    }
  }
  Finish(call, dup, std::nullopt);
}

void Serve(Call& call, MessagePtr msg, const DispatchConfig& config) {
  runHooks(call, hookServerRequestReceived, &msg->hd);
  msg.reset();
  if (call.args == nullptr || !call.req->suppress_dups()) {
    RunHandler(call, config, nullptr);
    return;
  }
  while (true) {
    auto [entry, first] = processDupTable().start(call.id);
    if (first) {
      RunHandler(call, config, entry);
      return;
    }
    // A duplicate: the stored response when the first execution left one, else run again.
    if (std::optional<dupReplay> replay = processDupTable().await(entry)) {
      {
        std::lock_guard lock(call.mu);
        call.status = replay->Error;
      }
      Finish(call, nullptr, base::ByteView(replay->Pay));
      return;
    }
  }
}

// The calls of one connection running on the background pool, which the dispatch waits for
// before it returns.
class CallsInFlight {
 public:
  // `serve` is a copyable function; it is destroyed before the count drops. The pool's error
  // when no thread could be had (nothing is counted then).
  template <class F>
  base::Error Start(F serve) {
    Add();
    base::Error refused = base::RunInBackground([this, serve = std::optional<F>(std::move(serve))]() mutable {
      (*serve)();
      serve.reset();  // nothing of the call outlives the count
      Done();
    });
    if (refused) Done();
    return refused;
  }
  // Counts a call that a task runs, which calls Done once nothing of the call is left.
  void Add() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void AwaitAll() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;  // guarded by mu_
};

// One request of a connection: its call and its frame in one block, and where the task that
// serves it reports.
struct servedCall {
  Call call;
  MessagePtr msg;
  const DispatchConfig* config = nullptr;
  CallsInFlight* calls = nullptr;
};

// The status a call is refused with when no thread can serve it.
base::status::Status Refusal(const base::Error& refused) { return NoThreadStatus("a call's handler", refused); }

// Serves a method's call on the background pool. The task's function is one pointer, which
// std::function keeps in place; the task owns the block it points to once it runs. Without a
// thread for it the call is refused here: answered with the resource status, its handler not run.
void StartServing(std::unique_ptr<servedCall> served) {
  servedCall* const raw = served.release();
  CallsInFlight& calls = *raw->calls;
  calls.Add();
  const base::Error refused = base::RunInBackground([raw] {
    std::unique_ptr<servedCall> s(raw);
    CallsInFlight& calls = *s->calls;
    Serve(s->call, std::move(s->msg), *s->config);
    s.reset();  // nothing of the call outlives the count
    calls.Done();
  });
  if (!refused) return;
  std::unique_ptr<servedCall> s(raw);
  s->call.args.reset();
  {
    std::lock_guard lock(s->call.mu);
    s->call.status = Refusal(refused);
  }
  Serve(s->call, std::move(s->msg), *s->config);
  s.reset();
  calls.Done();
}

// The open bidirectional streams of one connection, by call id. An entry owns the call and its
// stream; the stream (with its sender task) goes first.
struct openStream {
  std::unique_ptr<servedCall> served;  // its call
  std::shared_ptr<streamImpl> stream;
  ~openStream() { stream.reset(); }
};

class streamTable {
 public:
  void add(std::uint64_t id, std::shared_ptr<openStream> s) {
    std::lock_guard lock(mu_);
    open_[id] = std::move(s);
  }
  std::shared_ptr<openStream> find(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    return it != open_.end() ? it->second : nullptr;
  }
  void remove(std::uint64_t id) {
    std::shared_ptr<openStream> gone;
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return;
    gone = std::move(it->second);
    open_.erase(it);
  }
  // Aborts every open stream with `err`.
  void abortAll(const base::Error& err) {
    std::vector<std::shared_ptr<openStream>> all;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, s] : open_) all.push_back(s);
    }
    for (auto& s : all) s->stream->Abort(err);
  }

 private:
  std::mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<openStream>> open_;
};

// Opens the stream of a stream method's request and runs its handler as a call of its own: the
// handler's error aborts the stream, a return without one half-closes it. The request's own
// frame (its header the call's `req`) is the stream's first.
void StartStream(std::unique_ptr<servedCall> served, const DispatchConfig& config, streamTable& streams,
                 CallsInFlight& calls) {
  const RPC_Request& hdr = *served->call.req;
  MessagePtr msg = std::move(served->msg);
  auto entry = std::make_shared<openStream>();
  entry->stream = newServerStream(served->call, *served->call.sd);
  entry->served = std::move(served);
  streams.add(hdr.id(), entry);
  runHooks(entry->served->call, hookServerRequestReceived, &msg->hd);
  const base::Error refused = calls.Start([entry, &config, &streams, id = hdr.id()] {
    Call& call = entry->served->call;
    streamImpl& stream = *entry->stream;
    stream.setServerReady();
    if (base::Error err = call.sd->handler(Context(&call), config.server, stream)) {
      stream.Abort(err);
    } else {
      std::ignore = stream.CloseSend();
    }
    stream.awaitSendsWritten();
    call.elapsed = Since(call.start);
    runHooks(call, hookServerFinished, nullptr);
    streams.remove(id);
  });
  if (refused) {
    // A refused stream ends with the resource status, its handler not run; it takes (and drops)
    // the call's later frames, and its entry stays until the connection ends, so that removing it
    // never waits here for the stream's sender to end. The call is finished once the abort's
    // frame is out, as a refused call is once its answer is: the frame is written from the
    // call's response header, which the finishing hooks read.
    entry->stream->setServerReady();
    entry->stream->Abort(Refusal(refused).Err());
    entry->stream->awaitSendsWritten();
    runHooks(entry->served->call, hookServerFinished, nullptr);
    return;
  }
  entry->stream->recvIncoming(hdr.has_stream_header() ? &hdr.stream_header() : nullptr, std::move(msg));
}

}  // namespace

void DispatchCalls(conn& c, const DispatchConfig& config) {
  streamTable streams;
  CallsInFlight calls;
  // One header for every frame: a stream message's header parses into the sub-messages the last
  // one left. A request's header goes to its call, and the next frame parses into one from the
  // pool.
  RequestHeaderPtr header = newRequestHeader();
  while (true) {
    RPC_Request& hdr = *header;
    readRPCReq req = startReadRPC(c, hdr);
    if (req.err) break;
    auto msg = finishReadRPC(c, hdr, std::move(req.msg), req.n, req.err);
    if (!msg) {
      if (base::log::V(2)) base::log::Infof("%v: dropping a frame: %v", c.String(), msg.error());
      continue;
    }
    if (config.status != nullptr) {
      if (auto kind = RequestKind(hdr.type())) config.status->RecordRequest(*kind, static_cast<std::uint64_t>(req.n));
    }
    if (config.received) config.received(hdr);
    if (hdr.type() == RPC_Request::STREAM_MESSAGE || hdr.type() == RPC_Request::CANCEL_REQUEST) {
      std::shared_ptr<openStream> open = streams.find(hdr.id());
      if (open == nullptr) continue;
      if (hdr.type() == RPC_Request::CANCEL_REQUEST) {
        cancelServerCall(open->served->call, ErrCancelled());
      } else {
        open->stream->recvIncoming(hdr.has_stream_header() ? &hdr.stream_header() : nullptr, std::move(*msg));
      }
      continue;
    }
    if (hdr.type() != RPC_Request::REQUEST) continue;
    auto served = std::make_unique<servedCall>();
    ServerCall(served->call, c, std::exchange(header, newRequestHeader()), **msg, config.insecureLoopback);
    served->msg = std::move(*msg);
    served->config = &config;
    served->calls = &calls;
    if (served->call.sd != nullptr && served->call.status.ok()) {
      StartStream(std::move(served), config, streams, calls);
      continue;
    }
    StartServing(std::move(served));
  }
  // The peer is gone: no stream of this connection receives anything more.
  streams.abortAll(base::status::Status(rs::RPCSpace(), rs::kUnreachable, "connection closed").Err());
  calls.AwaitAll();
}

}  // namespace rpc::testing
