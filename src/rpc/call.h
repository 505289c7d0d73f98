// rpc::Call: one call of the in-house RPC system, as a method handler sees it.
//
// The framework owns the call and hands it to one handler at a time; a Call is not thread-safe.
#pragma once

#include <memory>

#include "base/context.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace rpc {

class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // For a call made by a client connection: the context the call was started with.
  base::ContextPtr parent_context;
  // The context a serving program set on the call, if any.
  base::ContextPtr user_context;
  // The call's own context (deadline and cancellation of the call).
  base::ContextPtr call_context;
  // The reply of a unary call; a method handler sets it after the server method succeeded.
  std::unique_ptr<google::protobuf::Message> pay_value;
};

// The context a handler runs under: the parent context for a call made by a client connection,
// else the user context when one is set, else the call's own context.
// REQUIRES: `call` is not null (a null call ends the process).
base::ContextPtr Context(const Call* call);

}  // namespace rpc
