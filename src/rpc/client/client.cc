/*
 * Runs one call on the caller's thread, from its method name to the reply in the caller's message.
 * InternalCall either gives the whole description to the call hook or builds a Call and passes it
 * to invokeStream. That step finds the method, starts the call, lets runCall send it and wait,
 * then finishes it and delivers the reply. Errors after the start are kept in a result instead of
 * being returned at once, so that the finishing steps still run. With a delivery queue a second
 * thread forwards messages, and runCall waits for it before it returns.
 */
#include "rpc/client/client.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/exectrace/exectrace.h"
#include "base/executor/executor.h"
#include "base/format.h"
#include "base/log/log.h"
#include "base/signal/signal.h"
#include "debug/trace/sampling.h"
#include "debug/trace/span.h"
#include "privacy/propagation/propagation.h"
#include "rpc/call/call.h"
#include "rpc/client/client_channel.h"
#include "rpc/client/client_finish.h"
#include "rpc/client/client_intercept.h"
#include "rpc/client/client_response.h"
#include "rpc/client/client_start.h"
#include "rpc/client/client_wait.h"
#include "rpc/core/errors.h"
#include "rpc/core/options.h"
#include "rpc/core/registry.h"
#include "rpc/core/service_desc.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/stream/stream_sender.h"

namespace rpc {
namespace {

namespace intercept = observability::interceptors::intercept;

std::atomic<bool> legacyStreamAllowed{false};

constexpr std::string_view kLegacyStreamRefused =
    "rpc: desc.Stream is not allowed for this caller. Legacy delivery queues are kept for the callers "
    "that still use them; a caller joins them by turning on the process's legacy-stream switch, which "
    "only tests do here.";

// Hands the decoded response to the caller's message.
void deliverReply(google::protobuf::Message& to, google::protobuf::Message& from) {
  if (&to == &from) return;
  // Swapping spares a copy of the payload but leaves the target's former contents in `from`, so
  // after this `from` can no longer be read as the response.
  if (to.GetDescriptor() == from.GetDescriptor()) {
    to.GetReflection()->Swap(&to, &from);
  } else {
    to.CopyFrom(from);
  }
}

// The call from the header to the end of its wait.
base::Error runCall(const std::shared_ptr<Call>& callp, ClientConn& cc, const intercept::Params& params,
                    base::Duration timeout, const std::shared_ptr<LegacyDeliveryQueue>& queue) {
  Call& call = *callp;
  // An early return from here is still finished by invokeStream, which calls finishUsing whatever
  // this function returns.
  if (base::Error err = initReq(call, timeout)) return err;
  watchParentDone(call);
  startRPC(call);
  if (!call.req->has_stream_header()) {
    privacy::propagation::PrivacyContextResult pc = privacy::propagation::GetForRequest(call.call_context);
    if (pc.pc && pc.status.ok()) {
      // The header belongs to the call's shared state, so it is changed under the call's lock.
      std::lock_guard lock(call.mu);
      *call.req->mutable_privacy_context() = std::move(*pc.pc);
    }
  }
  // A streaming call's messages go to the delivery queue through the stream sender, which ends
  // early when the caller's context or the call's deadline does. Without a thread for it the
  // call fails before it is sent.
  std::optional<base::Signal> senderDone;
  // Written by the sender's task and read here only after the wait on senderDone, so it needs no
  // lock.
  base::status::Status senderStatus;
  if (queue != nullptr && call.stream_queue != nullptr) {
    const base::Signal deadline = call.deadline_done != nullptr ? *call.deadline_done : base::Signal();
    const base::Signal done = senderDone.emplace();
    // The task holds the call, the queue and senderStatus by reference into this frame, so once it
    // has started this function must not return before `done` is closed.
    if (base::Error refused = base::RunInBackground([&call, &queue, &senderStatus, deadline, done] {
          base::exectrace::WithRegion(call.call_context, "streamSender", [&] {
            senderStatus = streamSender(call.parent_context, deadline, *queue, *call.stream_queue);
          });
          // Closing comes last in the task: the waiting thread may leave runCall right after it,
          // and the references above end with that frame.
          done.Close();
        })) {
      std::lock_guard lock(call.mu);
      call.status = NoThreadStatus("a call's stream sender", refused);
      return call.status.Err();
    }
  }

  // The send step reaches its three arguments through one pointer, which std::function keeps in
  // place.
  const struct {
    ClientConn& cc;
    const std::shared_ptr<Call>& call;
    const intercept::Params& params;
  } sendArgs{cc, callp, params};
  sendAndWait(call, cc,
              {
                  .send = [&sendArgs] { return sendArgs.cc.sendRPC(sendArgs.call, sendArgs.params); },
                  .handleResponse = [&](callEvent& ev) { return handleResponse(call, *ev.nc, ev); },
                  .sendCancel = [&](MessagePtr m, RPC_Request& hdr) { cc.sendCancel(call, std::move(m), hdr); },
              });
  base::exectrace::Log(call.call_context, "stopRPC", "");
  // Takes the call off its backend and gives the balancer's pick back. If handleCallError has
  // already done so, call.nc is null and this does nothing.
  cc.stopRPC(call);
  base::Error result = call.Err();
  if (senderDone) {
    // Pushed for a failed call too: a sender still waiting for messages might otherwise not end,
    // and the wait below would hang.
    call.stream_queue->Push(nullptr);  // the end marker
    senderDone->Wait();
    // The call's own error wins. A sender failure becomes the result only when the call had
    // otherwise succeeded.
    if (!senderStatus.is_null() && !result) {
      (void)call.setStatus(senderStatus.code(), senderStatus.message());
      result = call.Err();
    }
  }
  return result;
}

// Runs the call once its method is known: start, interceptor start hooks, the call and, on every
// way out after the start hooks, the finishing steps.
base::Error invokeStream(const std::shared_ptr<Call>& callp, ClientCallDesc& desc, ClientConn& cc) {
  Call& call = *callp;
  call.setMethod(desc.MethodName);
  const MethodDesc* md = desc.MethodDesc;
  // A description given by the stub is used as it is. Otherwise the method is looked up by the
  // call's service and method names, which is why setMethod runs first. An unknown method returns
  // before startUsing, so there is nothing to finish yet.
  if (md == nullptr) {
    const ServiceDesc* svc = call.svcd != nullptr ? call.svcd : LookupServiceDesc(call.service);
    if (svc != nullptr) md = FindMethodDesc(*svc, call.method_name);
    if (md == nullptr) return call.setStatus(rpcstatus::kClientError, "unknown method " + desc.MethodName);
  }
  // With a delivery queue, the stream messages' type; a description without one (a unary
  // method's) still counts as given, so that the start refuses the queue.
  const google::protobuf::Message* prototype = nullptr;
  if (desc.Stream != nullptr) prototype = md->stream_type != nullptr ? md->stream_type : md->result_type;
  call.md = md;
  // The response is decoded into a fresh message of the caller's type, so a failed call leaves the
  // caller's own message as it was.
  std::unique_ptr<google::protobuf::Message> reply(desc.Reply != nullptr ? desc.Reply->New() : nullptr);
  // An error in `timeout` is not returned here, because the start hooks and the finishing steps
  // below have to run for this call as well.
  base::Result<base::Duration> timeout =
      startUsing(call, std::move(desc.Request), prototype, std::move(reply), desc.CallOptions);

  const std::string& packageName =
      md->package_name.empty() && call.sd != nullptr ? call.sd->package_name : md->package_name;
  const intercept::Params params(call.id, packageName, call.service, call.method_name, call.bidi_streaming,
                                 call.parent_context, cc.Addr());
  base::Error result = interceptClientStart(call, params);
  // A start hook's error takes precedence over a failed start. Either one skips runCall, so
  // *timeout is read only when it holds a value.
  if (!result && !timeout) result = timeout.error();
  if (!result) result = runCall(callp, cc, params, *timeout, desc.Stream);

  // Without receive hooks the call's release drops its reply, so the caller gets it first; the
  // debug-log span, which logs the reply as the call finishes, is then given a copy.
  const bool receiveHooks = !intercept::GetClientReceive(cc.interceptor()).empty();
  if (!result && !receiveHooks && desc.Reply != nullptr && call.reply != nullptr) {
    std::lock_guard lock(call.mu);
    if ((call.span.Mask & debug::trace::kMaskDebugLog) != 0 && call.span.GetMirethSpan() != nullptr) {
      desc.Reply->CopyFrom(*call.reply);
    } else {
      deliverReply(*desc.Reply, *call.reply);
    }
  }
  std::optional<receiveData> data = finishUsing(call, desc.CallOptions);
  // The second way to deliver the reply, used when finishUsing hands back data. The receive hooks
  // see the response first, and an error from them replaces the call's result and keeps the reply
  // from the caller.
  if (data) {
    if ((md->optional_fields & MethodDesc::kHasStreamType) != 0) data->info.LegacyStreamType = 1;
    if (base::Error err = interceptClientReceive(call, *data, params)) result = err;
    if (!result && desc.Reply != nullptr && data->resp != nullptr) deliverReply(*desc.Reply, *data->resp);
  }
  return result;
}

}  // namespace

std::int32_t requestFormatOf(const std::string& f) {
  if (!RuntimeOptions().use_compression_format_from_description.Load()) return 0;
  if (f == "ZSTD_COMPRESSED") return 4;
  if (f == "BRUMET_COMPRESSED") return 1;
  if (f == "BROTLI_COMPRESSED") return 3;
  if (f == "PLETZO_COMPRESSED") return 2;
  return 0;
}

bool allowLegacyStream() { return legacyStreamAllowed.load(); }
void SetAllowLegacyStreamForTest(bool on) { legacyStreamAllowed.store(on); }

// Without a description the service name set earlier stays. With one, its name replaces whatever
// SetServiceName had stored.
void Client::ClientInit(std::shared_ptr<ClientConn> channel, const rpc::ServiceDesc* desc) {
  if (channel == nullptr) base::log::Fatal("rpc: Client initialized with nil connection");
  Conn = std::move(channel);
  sd = desc;
  if (desc != nullptr) serviceName = desc->service_name;
}

std::pair<std::shared_ptr<Call>, base::Error> Client::InternalCall(const base::ContextPtr& ctx,
                                                                  ClientCallDesc desc) const {
  std::string taskType;  // named only for a tracer that records it
  if (base::exectrace::IsEnabled()) {
    std::string_view name = desc.MethodName;
    // "/MyService.Get" is recorded as "Sent.MyService.Get"; a name that is just "/" is kept whole.
    if (name.size() > 1 && name.front() == '/') name.remove_prefix(1);
    taskType = "Sent." + std::string(name);
  }
  auto [taskCtx, task] = base::exectrace::NewTask(ctx, taskType);
  // Ends the trace task on each return below, the call hook's included.
  struct endTask {
    const base::exectrace::Task& task;
    ~endTask() { task.End(); }
  } endOnReturn{task};

  // The hook is tried before the channel is checked, so a hooked Client needs no channel. The
  // client's service name overrides the one in the method: with serviceName "Alt",
  // "/MyService.Get" reaches the hook as "/Alt.Get".
  if (callHook) {
    if (!serviceName.empty()) desc.MethodName = "/" + serviceName + "." + ParseMethod(desc.MethodName).second;
    return callHook(taskCtx, std::move(desc));
  }
  if (Conn == nullptr) base::log::Fatal("rpc: Call.InternalCall with uninitialized Client");

  auto call = std::make_shared<Call>();
  call->client = Conn.get();
  call->service = serviceName;
  if (suffix.empty()) {
    call->monitoring_name = serviceName;
  } else {
    call->monitoring_name.append(serviceName).append("_").append(suffix);
  }
  call->svcd = desc.ServiceDesc;
  // Only a method description supplied by the caller sets the format here; for a method that is
  // later found by name it stays 0.
  call->request_format = desc.MethodDesc != nullptr ? requestFormatOf(desc.MethodDesc->request_format) : 0;
  callClientInit(*call, taskCtx);

  // Holds its own reference to the queue and is set up before the refusal below, so a refused
  // queue is closed too. On the normal way out it closes after invokeStream, when the sender has
  // already ended.
  struct closeQueue {
    std::shared_ptr<LegacyDeliveryQueue> queue;
    ~closeQueue() {
      if (queue != nullptr) queue->Close();
    }
  } closeOnReturn{desc.Stream};
  if (desc.Stream != nullptr && !allowLegacyStream()) return {nullptr, base::Error(std::string(kLegacyStreamRefused))};

  base::Error err;
  base::exectrace::WithRegion(taskCtx, "invokeStream", [&] { err = invokeStream(call, desc, *Conn); });
  if (base::exectrace::IsEnabled()) base::exectrace::Log(taskCtx, "status", base::Sprintf("%v", err));
  return {call, err};
}

}  // namespace rpc
