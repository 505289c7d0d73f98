/*
 * Selects the context for a handler, and defines Call's destructor where the protobuf Message that
 * its unique_ptr deletes is a complete type.
 */
#include "rpc/call.h"

#include <google/protobuf/message.h>

#include "base/log/log.h"

namespace rpc {

Call::Call() = default;
Call::~Call() = default;

base::ContextPtr Context(const Call* call) {
  if (call == nullptr) {
    base::log::Fatal("cannot get context from a nil *rpc.Call; this indicates API misuse");
  }
  if (call->parent_context) return call->parent_context;
  if (call->user_context) return call->user_context;
  return call->call_context;
}

}  // namespace rpc
