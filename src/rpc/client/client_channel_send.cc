// The channel's half of sending a client call and of cancelling it on the wire.
#include <mutex>
#include <utility>

#include "base/exectrace/exectrace.h"
#include "base/log/log.h"
#include "rpc/call/call.h"
#include "rpc/client/client_channel.h"
#include "rpc/conn/conn.h"
#include "rpc/proto/rpc.pb.h"
#include "rpc/wire/framing.h"

namespace rpc {

base::status::Status ClientConn::sendRPC(const std::shared_ptr<Call>& call,
                                         const observability::interceptors::intercept::Params& params) {
  // The lambda fills this by reference. Its early return on a failed pick only leaves the traced
  // region, so the pick's status still reaches the caller and nothing is written.
  base::status::Status st;
  base::exectrace::WithRegion(call->call_context ? call->call_context : call->parent_context, "sendRPC", [&] {
    st = pickBackend(*call);
    if (!st.is_null()) return;
    netAddrConn* nc;
    {
      // sendCancel may take the backend off the call from another thread, so the pointer is copied
      // under the call's lock and the write below uses the copy with the lock released.
      std::lock_guard lock(call->mu);
      ++call->num_message_send;
      nc = call->nc;
    }
    st = nc->sendRPC(call, params);
  });
  return st;
}

void ClientConn::sendCancel(Call& call, MessagePtr m, RPC_Request& hdr) {
  if (auto v = base::log::V(2)) v.Infof("%v: sendCancel(%s)", String(), call.String());
  netAddrConn* nc;
  {
    // The exchange lets one caller win: a second sendCancel finds null and returns, so a backend
    // is given back once per pick.
    std::lock_guard lock(call.mu);
    nc = std::exchange(call.nc, nullptr);
  }
  if (nc == nullptr) return;
  if (nc->removeCall(call.id, &call) && nc->closingStatus().is_null()) {
    if (std::shared_ptr<conn> c = nc->connection()) {
      // The cancel request outlives the call's cancellation: it keeps the call's values only.
      const base::ContextPtr& ctx = call.call_context ? call.call_context : call.parent_context;
      (void)writeRPC(c.get(), ctx ? base::WithoutCancel(ctx) : nullptr, *m, &hdr, std::monostate{}, nullptr,
                     nullptr, kWriteInBackground, nullptr, call.request_format);
    }
  }
  // Reached whether or not a cancel request was written, since Close waits for this call's count
  // to end.
  put(nc->addr(), call);
}

}  // namespace rpc
