// Merges the internal part of an arriving privacy context (the incoming part) into the one the
// request's holder keeps (the current part): in-process markers form a sorted union, flow ids
// and dedup keys are taken or cleared, the dark-launch evaluation is merged; the other fields
// keep the current values.
//
// Pure over its arguments, which it never changes; any thread may call it.
#pragma once

#include <optional>

#include "privacy/proto/privacy_context.pb.h"

namespace privacy::pcinternalmerge {

using privacy::context::PrivacyContextInternal;

// The merge of `incoming` into `current`: none when both are null; a copy of `current` (or an
// empty part) into which `incoming`, when given, is merged. A dark-launch evaluation that the
// merge leaves empty is removed.
std::optional<PrivacyContextInternal> MergePrivacyContextInternal(const PrivacyContextInternal* incoming,
                                                                  const PrivacyContextInternal* current);

}  // namespace privacy::pcinternalmerge
