// Context of Call, apart from the rest of the call so that the method handlers, which every tool
// links, take nothing else of the call with them.
#include "base/log/log.h"
#include "rpc/call/call.h"

namespace rpc {

base::ContextPtr Context(const Call* call) {
  if (call == nullptr) {
    base::log::Fatal("cannot get context from a nil *rpc.Call; this indicates API misuse");
  }
  if (call->client != nullptr) return call->parent_context;
  if (call->user_context) return call->user_context;
  return call->call_context;
}

}  // namespace rpc
