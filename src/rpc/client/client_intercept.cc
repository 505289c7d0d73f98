/*
 * Runs the registered hooks at three points of a client call, each time in the same shape: look up
 * the hooks, return at once if there are none, wrap the data for them, hand it over and turn the
 * resulting action into an outcome. Start and receive store a failure through handleInjectedError,
 * while send only returns a status for its caller to act on. Receive works on the data taken off
 * the finished call, not on the call's own request and reply.
 */
#include "rpc/client/client_intercept.h"

#include <mutex>

#include "base/status/errors.h"
#include "rpc/call/call.h"
#include "rpc/conn/conn.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace intercept = observability::interceptors::intercept;

// Null for a call without a client, so that only hooks registered for the process apply.
const intercept::Interceptor* channelInterceptor(const Call& call) {
  return call.client != nullptr ? call.client->interceptor() : nullptr;
}

}  // namespace

base::Error interceptClientStart(Call& call, const intercept::Params& params) {
  const std::vector<intercept::StartHook> hooks = intercept::GetClientStart(channelInterceptor(call));
  if (hooks.empty()) return {};
  const intercept::SharedAttachmentPtr& attachment = call.sharedAttachment();
  // The hooks fill a slot of their own; what they leave there becomes the call's set.
  std::unique_ptr<proto2::bridge::MessageSet> reqExt;
  // The hooks edit a copy, because the call's set is held by shared_ptr and other holders must not
  // see it change.
  if (call.req_ext) reqExt = std::make_unique<proto2::bridge::MessageSet>(*call.req_ext);
  std::function<void(security::securitystats::Stats&)> fill;
  if (call.security_stats) {
    // Captures the stats handle rather than the call, and reads the fields only when invoked.
    // Without stats, the function stays empty.
    fill = [stats = call.security_stats](security::securitystats::Stats& out) {
      out.Scope = stats->Scope;
      out.Source = stats->Source;
      out.CredType = stats->CredType;
    };
  }
  intercept::StartCallData data(call.args.get(), &reqExt, attachment, std::move(fill));
  const intercept::ActionPtr action = intercept::HandClientStart(params, data, hooks);
  // Stored before the error check, so what the hooks wrote stays on the call even when they make
  // it fail. A slot left null leaves the call without a set.
  call.req_ext = std::shared_ptr<proto2::bridge::MessageSet>(std::move(reqExt));
  if (action && action->GetError()) return handleInjectedError(call, action->GetError());
  return {};
}

base::status::Status interceptClientSend(Call& call, conn& c, const intercept::Params& params) {
  const std::vector<intercept::SendHook> hooks = intercept::GetClientSend(channelInterceptor(call));
  if (hooks.empty()) return {};
  intercept::SendCallData data(call.args.get(), call.req_ext.get(), call.span.TraceID,
                               host::netqos::Class(c.effectiveQOS()), call.talvex(), call.sharedAttachment());
  (void)data.SetRemotePeer(c.auth().RemotePeer());
  const intercept::ActionPtr action = intercept::HandClientSend(params, data, hooks);
  if (!action || !action->GetError()) return {};
  return rpcstatus::Default(action->GetError(), rpcstatus::kClientError);
}

base::Error interceptClientReceive(Call& call, receiveData& d, const intercept::Params& params) {
  const std::vector<intercept::ReceiveHook> hooks = intercept::GetClientReceive(channelInterceptor(call));
  if (hooks.empty()) return {};
  intercept::ReceiveCallData::Fields fields;
  fields.request = d.request.get();
  fields.reqExt = d.reqExt.get();
  fields.encryptedReqExt = d.encryptedReqExt.get();
  fields.resp = d.resp != nullptr ? d.resp : d.reply.get();
  fields.respExt = d.respExt.get();
  fields.callInfo = &d.info;
  fields.talvex = d.talvex;
  fields.status = d.status;
  if (!d.attachment) d.attachment = call.sharedAttachment();
  intercept::ReceiveCallData data(std::move(fields), d.attachment);
  const intercept::ActionPtr action = intercept::HandClientReceive(params, data, hooks);
  // Read back before the error check, so a replaced response is kept whether or not a hook failed.
  d.resp = data.GetResp();
  if (!action || !action->GetError()) return {};
  {
    // The lock ends with this block because handleInjectedError takes it again. A call that has
    // already failed keeps its first error, and the hook's is dropped.
    std::lock_guard lock(call.mu);
    if (call.bidi_streaming || !call.status.ok()) return {};
  }
  return handleInjectedError(call, action->GetError());
}

base::Error handleInjectedError(Call& call, const base::Error& err) {
  std::lock_guard lock(call.mu);
  if (auto [st, ok] = base::status::FromError(err); ok) {
    call.status = st;
    return st.Err();
  }
  // An error without a status of its own goes through the setter that expects the lock to be held
  // already.
  return call.setStatusLocked(rpcstatus::kClientError, err.message());
}

}  // namespace rpc
