/*
 * Closes out a client call. finishUsing decides on a security upgrade from a snapshot of the
 * status, then does its bookkeeping in one stretch under call.mu and ends with the option
 * callbacks outside the lock. The upgrade changes the description of the method or stream, not the
 * call itself. Inside the locked stretch the order matters: hooks come before the span's end,
 * debug logging comes before the request and reply move into the receive data, and call.clear()
 * comes last.
 */
#include "rpc/client/client_finish.h"

#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/log/log.h"
#include "debug/mireth/mirethspan/mirethspan.h"
#include "debug/requestz/trace.h"
#include "rpc/call/call.h"
#include "rpc/call/call_context.h"
#include "rpc/call/call_info.h"
#include "rpc/call/call_link.h"
#include "rpc/client/client_log.h"
#include "rpc/hooks/call_hooks.h"
#include "rpc/hooks/mireth_metadata.h"
#include "rpc/proto/security_level.pb.h"
#include "rpc/rpcstatus/rpcstatus.h"

namespace rpc {
namespace {

namespace intercept = observability::interceptors::intercept;

// A link to a call, as the request trace of the inbound call that made it shows it.
class callLinkValue final : public debug::requestz::Printable {
 public:
  explicit callLinkValue(callLink link) : link_(std::move(link)) {}
  std::string String() const override { return link_.String(); }
  std::optional<debug::web::SafeHtml> Html() const override { return link_.HTML(); }

 private:
  // Held as a value of its own, since the inbound trace is given this object through a shared_ptr
  // and may print it after the call has let go of its data.
  const callLink link_;
};

// Either of two bits is enough: a Mask of 0x8000 or 0x0001 passes, while 0x4000 alone does not.
bool traced(const debug::trace::Span& span) { return (span.Mask & 0x8001) != 0; }

// The clock the call path started the call on: the parent context's.
base::TimePoint now(const Call& call) {
  // The elapsed time subtracts call.start from this reading, so both must come from the same
  // clock.
  return (call.parent_context ? call.parent_context->clock() : base::RealClock())->Now();
}

const RpcDesc* descOf(const Call& call) {
  if (call.md != nullptr) return call.md;
  return call.sd;
}

}  // namespace

std::pair<SecState, bool> upgradeSecurity(Call& call) {
  base::status::Status st;
  {
    std::lock_guard lock(call.mu);
    st = call.status;
  }
  const google::protobuf::FieldDescriptor* ext =
      NeedsBetterSecurityLevel::descriptor()->FindExtensionByName("message_set_extension");
  auto found = st.GetExtension(ext);
  const RpcDesc* desc = descOf(call);
  if (!found || desc == nullptr) return {SecState::kUnset, false};
  const auto* needed = static_cast<const NeedsBetterSecurityLevel*>(*found);
  SecState level = SecState::kNone;
  // Only 2 to 4 are cast to the enum: a request for 3 gives level 3, while 0 or 7 leaves kNone.
  if (needed->needed_security_level() >= 2 && needed->needed_security_level() <= 4) {
    level = static_cast<SecState>(needed->needed_security_level());
  }
  return {level, desc->upgradeSecState(level)};
}

void logMirethOnRecv(Call& call) {
  const std::shared_ptr<const debug::mireth::mirethspan::Span>& span = call.span.GetMirethSpan();
  if (call.reply) {
    if (base::Error err = span->LogRPCResponse(call.service + "." + call.method_name, *call.reply)) {
      logDebugLogFailure(base::Sprintf("failed to log RPC response to Mireth: %v", err));
    }
  }
  const mirethRPCMetadata metadata = createMirethLogRPCMetadataParams(call);
  const debug::mireth::mirethspan::LogRPCMetadataParams params = metadata.Params();
  // The metadata is logged even when there was no reply or logging the reply failed.
  if (base::Error err = span->LogRPCMetadata(&params)) {
    logDebugLogFailure(base::Sprintf("failed to log RPC metadata to Mireth: %v", err));
  }
}

std::optional<receiveData> finishUsing(Call& call, const CallOptions& options) {
  if (auto v = base::log::V(2)) v.Infof("%v: finishUsing()", call.String());

  if (InboundCall* inbound = Inbound(call.parent_context);
      inbound != nullptr && call.parent_span != nullptr && traced(*call.parent_span)) {
    inbound->LazyLog(std::make_shared<callLinkValue>(callLink{call.method_name, call.id}), false);
  }

  base::status::Status st;
  {
    std::lock_guard lock(call.mu);
    st = call.status;
  }
  // The space is checked along with the code because code numbers have meaning only within their
  // space. The lock is already released here, as upgradeSecurity takes it again.
  if (st.space() == rpcstatus::RPCSpace() && st.code() == rpcstatus::kInsufficientSecurity) {
    // A description already at the level asked for gives false, so a repeat of the same error does
    // not log again.
    if (auto [level, raised] = upgradeSecurity(call); raised) {
      base::log::Errorf(
          "Upgraded the security level of /%s.%s to %s (%d) in response to error %v.  Please rebuild this program "
          "with the latest protos.",
          call.service, call.method_name, SecStateText(level), static_cast<int>(level), st.String());
    }
  }

  // A timer that has fired is waited for, so that its cancellation is complete before the call
  // lets go of its data.
  if (call.deadline_timer && !call.deadline_timer() && call.deadline_done) call.deadline_done->Wait();

  std::optional<receiveData> data;
  {
    std::lock_guard lock(call.mu);
    call.elapsed = now(call) - call.start;
    if (call.span_started) {
      // The hooks run before Finish() so that they see the span still open; call.mu is held
      // throughout.
      runHooksLocked(call, hookClientFinished, nullptr);
      call.span.Finish();
    }
    if (call.ctx) call.ctx->finish(call.status);
    if (call.stop_watch_parent) call.stop_watch_parent();

    // The debug-log record reads the reply before the receive data take it over.
    if ((call.span.Mask & 0x4000) != 0 && call.span.GetMirethSpan()) logMirethOnRecv(call);
    const intercept::Interceptor* ic = call.client != nullptr ? call.client->interceptor() : nullptr;
    if (!intercept::GetClientReceive(ic).empty()) {
      data.emplace();
      data->info = callInfo(call);
      data->request = std::move(call.args);
      data->reqExt = call.req_ext;
      data->encryptedReqExt = call.encrypted_req_ext;
      data->reply = std::move(call.reply);
      // This raw pointer stays good when the receive data are moved to the caller, because moving
      // a unique_ptr leaves its object in place. It is null when the call has no reply.
      data->resp = data->reply.get();
      data->respExt = call.resp_ext;
      data->talvex = call.talvex();
      data->status = call.status;
      data->attachment = call.sharedAttachment();
    }
    call.clear();
  }
  // These run after clear(), so an option can rely only on what clear() leaves in the call.
  for (const CallOptionPtr& option : options) option->after(call);
  return data;
}

}  // namespace rpc
