// propagation: the entry points through which the in-house RPC framework carries a request's
// privacy context, guarded by the propagation options. The framework calls GetForRequest when it
// sends a request, privacycontext::MergeFromRequest when a request or a stream's first message
// arrives at a server, GetForResponse before it sends a response,
// privacycontext::MergeFromResponse when a unary response arrives and MergeFromStreamResponse
// for the messages of a stream. Any thread.
#pragma once

#include "base/context.h"
#include "privacy/privacycontext/privacycontext.h"

namespace privacy::propagation {

using privacycontext::PrivacyContextResult;

// privacycontext::GetForRequest; none and code 9 "propagation disabled" while
// "ddt_rpc_propagation" is off.
PrivacyContextResult GetForRequest(const base::ContextPtr& ctx);
// privacycontext::GetForResponse, under the same switch.
PrivacyContextResult GetForResponse(const base::ContextPtr& ctx);
// privacycontext::MergeFromResponse while "ddt_rpc_propagation", "ddt_go_backward_propagation"
// and "ddt_rpc_stream_backward_propagation" are all on; otherwise nothing.
void MergeFromStreamResponse(const base::ContextPtr& ctx, const privacy::context::PrivacyContext* pc);

}  // namespace privacy::propagation
