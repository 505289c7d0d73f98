// Typed access to the original authority stored under kOaContextKey (key.h).
#pragma once

#include "base/context.h"
#include "security/originalauthoritycontext/key.h"
#include "security/proto/end_user_credentials.pb.h"

namespace security::originalauthoritycontext {

// A child of `parent` carrying a copy of `authority`.
base::ContextPtr WithOriginalAuthority(base::ContextPtr parent, const credentials::OriginalAuthority& authority);

// The authority stored in `ctx`; null when there is none.
const credentials::OriginalAuthority* FromContext(const base::ContextPtr& ctx);

}  // namespace security::originalauthoritycontext
