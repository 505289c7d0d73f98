// The default privacy attributes written into an outgoing copy of a request's privacy context,
// for GetWithDefault. Internal to the package.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/status/status.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::privacycontext::internal {

// Applies the defaults to `copy` (none: no copy was cut) while they are active, then sets
// `status` to OK; leaves both alone while they are not. `diagnostics` turns on the change
// records in the request's trace and the diagnostic log lines. `copy` belongs to the caller.
void MaybeApplyDefaultsInternal(const base::ContextPtr& ctx, std::optional<privacy::context::PrivacyContext>& copy,
                                base::status::Status& status, bool diagnostics);

}  // namespace privacy::privacycontext::internal
