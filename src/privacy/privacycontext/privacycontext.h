// privacycontext: the steps that carry a request's privacy context across calls of the in-house
// RPC framework. The client side takes the copy to send with a request (defaults applied) and
// merges the context that comes back with the response; the server side stores the context
// that arrives with a request and takes the copy to return with its response. Each step records
// a snapshot in the request's trace (privacy/logger).
//
// The steps go through the request's holder (privacy/wrapper), whose mutex guards its state;
// they take no lock of their own. Any thread.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/status/status.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::privacycontext {

using privacy::context::PrivacyContext;

// A copy of a request's privacy context, or none, with the status of taking it.
struct PrivacyContextResult {
  std::optional<PrivacyContext> pc;
  base::status::Status status;
};

// The holder's copy of the context for `reason` (a PrivacyContext::Reason value) and OK. Without
// a holder in `ctx`: none and code 9 "PrivacyContext misconfigured (PrivacyContext is null),
// could not get PrivacyContext."; without a copy: none and code 5 "No PrivacyContext found.".
// These two statuses are shared records: callers must not change them (SetCanonicalCode,
// SetExtension, SetMessageSet).
PrivacyContextResult Get(const base::ContextPtr& ctx, int reason);

// Get, then the process's default privacy attributes applied to the copy. While the defaults are
// active the status is OK and a missing copy becomes a new context holding the defaults (so a
// request context without a holder still yields one); otherwise Get's result comes back as is.
PrivacyContextResult GetWithDefault(const base::ContextPtr& ctx, int reason);

// The copy to send with an outgoing request: GetWithDefault for forward propagation; on OK its
// in-process markers are cleared and it is logged as "Sending". While
// "ddt_debug_log_missing_product_ids" is above 0, a copy without a product id (or with 0) is
// reported at INFO, as often as the outgoing limiter lets it.
PrivacyContextResult GetForRequest(const base::ContextPtr& ctx);

// Stores the context that arrived with a request into the holder of `ctx` (nothing without one).
// A null `pc` stores an empty context; a context without an id is given a new one, written into
// `*pc` itself. Logged as "Received"; a context without a product id is reported as for
// GetForRequest, through the incoming limiter, with the request's stats tags.
void MergeFromRequest(const base::ContextPtr& ctx, PrivacyContext* pc);

// The copy to return with the response (the backward-propagation copy, no defaults), logged as
// "Returning". Codes 9 and 5 as for Get.
PrivacyContextResult GetForResponse(const base::ContextPtr& ctx);

// Merges what a callee returned into the holder of `ctx` (nothing without one): the
// data-governance part, the policy evaluation results and the compliance policy context (each
// while its option allows) and the backward-propagation control; then logs `pc` as
// "Response_Received". `pc` may be null.
void MergeFromResponse(const base::ContextPtr& ctx, const PrivacyContext* pc);

}  // namespace privacy::privacycontext
