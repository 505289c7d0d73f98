/*
 * Puts option checks in front of the privacycontext calls; the options are loaded on each call, so
 * a change applies from the next one.
 */
#include "privacy/propagation/propagation.h"

#include "privacy/wrapper/options.h"

namespace privacy::propagation {
namespace {

PrivacyContextResult Disabled() { return {std::nullopt, base::status::Status(nullptr, 9, "propagation disabled")}; }

bool PropagationOn() { return wrapper::RpcPropagationOption()->Load(); }

}  // namespace

PrivacyContextResult GetForRequest(const base::ContextPtr& ctx) {
  return PropagationOn() ? privacycontext::GetForRequest(ctx) : Disabled();
}

PrivacyContextResult GetForResponse(const base::ContextPtr& ctx) {
  return PropagationOn() ? privacycontext::GetForResponse(ctx) : Disabled();
}

void MergeFromStreamResponse(const base::ContextPtr& ctx, const privacy::context::PrivacyContext* pc) {
  // With an option off the message's context is dropped silently, whereas the two getters report
  // the disabled state in their status.
  if (PropagationOn() && wrapper::GoBackwardPropagationOption()->Load() &&
      wrapper::StreamBackwardPropagationOption()->Load()) {
    privacycontext::MergeFromResponse(ctx, pc);
  }
}

}  // namespace privacy::propagation
