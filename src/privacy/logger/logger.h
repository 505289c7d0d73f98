// logger: snapshots of a request's privacy context in the request's trace, one per step of a
// call ("Sending", "Received", "Returning", "Response_Received"), on annotation channel 0.
//
// Any thread; the snapshot is independent of the caller's message once Log returns.
#pragma once

#include <string_view>

#include "base/context.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::logger {

// Adds a snapshot of `pc` labelled `label` to the span that `ctx` holds. Nothing happens when
// `pc` is null, when "ddt_rpc_propagation" or "ddt_trace" is off, or when `ctx` holds no span
// that records annotations. The snapshot keeps a copy of `pc`; when the span's record is made it
// becomes a PrivacyContextTraceInfo (language 3) holding the redacted copy of it, without the
// request part's `acl_checking_context` extension.
void Log(const base::ContextPtr& ctx, std::string_view label, const privacy::context::PrivacyContext* pc);

}  // namespace privacy::logger
