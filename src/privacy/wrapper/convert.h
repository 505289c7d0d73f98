// Cutting copies of a privacy context, each for one use named by a PrivacyContext::Reason
// (forward propagation to a callee, backward propagation to a caller, logging, enforcement ...).
//
// Pure over its argument; reads the compliance options at every call. Any thread may call it.
#pragma once

#include <optional>

#include "privacy/proto/privacy_context.pb.h"

namespace privacy::wrapper {

using privacy::context::PrivacyContext;

// The copy of `pc` cut for `reason` (a PrivacyContext::Reason value): only the fields that use
// receives, as deep copies, the identity mappings redacted for the logging copies. None when
// `reason` is outside 0 to 12 or when the copy would carry nothing for that use.
std::optional<PrivacyContext> Convert(const PrivacyContext& pc, int reason);

}  // namespace privacy::wrapper
