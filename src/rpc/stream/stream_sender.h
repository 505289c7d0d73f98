// streamSender: the task of a client server-streaming call that moves each received response
// message from the call's message queue into the caller's delivery queue.
//
// The client call path (client.h) runs it on a task of its own beside the call's waiting loop,
// which pushes the decoded messages and, when the call ends, the end marker (a null message).
// Thread-safe as its parts are.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/signal/signal.h"
#include "base/status/status.h"
#include "rpc/call/call.h"
#include "rpc/stream/delivery_queue.h"

namespace rpc {

// Moves the messages of `messages` into `reply` until the end marker: then the null status.
// The deadline signal ends it with RPC code 4 and no message; the end of `ctx` with RPC code 6
// (cancelled) or 4 (past its deadline) and the context's error text, or code 2 "unexpected
// Context.Err(): ..." for any other error. The messages not delivered stay in the queue.
base::status::Status streamSender(const base::ContextPtr& ctx, const base::Signal& deadline, LegacyDeliveryQueue& reply,
                                  protoMessageQueue& messages);

}  // namespace rpc
