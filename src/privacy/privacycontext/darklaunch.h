// The dark-launch defaults: default values tried out on a sample of requests without taking
// effect. The outgoing copy keeps its production values; what each sampled default would have
// produced goes into the copy's dark-launch evaluation, with the evaluation's id and whether it
// was applied. Internal to the package; the last step of the outgoing defaults.
#pragma once

#include <functional>

#include "privacy/maybeapplydefaults/maybeapplydefaults.h"
#include "privacy/proto/privacy_context.pb.h"

namespace debug::trace {
class Span;
}  // namespace debug::trace

namespace privacy::privacycontext::internal {

// Handles each dark-launch default of the configuration in order on `copy` (the caller's) while
// "enable_dark_launch_defaults" is on, then keeps the evaluation sorted. `state` is the copy's
// outgoing state from before any default; `span`, when not null, receives the change records;
// `diagnostics` turns on the INFO lines. True when at least one default was handled.
bool MaybeApplyDarkLaunchDefaults(privacy::context::PrivacyContext& copy,
                                  const maybeapplydefaults::OutgoingPrivacyContextState& state,
                                  debug::trace::Span* span, bool diagnostics);

// For tests: makes `sampler` decide whether a default registered for dark launch is applied
// (by default: true with probability one half); the returned function puts the previous one back.
// REQUIRES: no request thread runs meanwhile.
std::function<void()> SetDarkLaunchSamplerForTest(std::function<bool()> sampler);

}  // namespace privacy::privacycontext::internal
