#include "privacy/privacycontext/defaults.h"

namespace privacy::privacycontext::internal {

// The process applies no defaults yet: its configuration stays empty until they are built.
void MaybeApplyDefaultsInternal(const base::ContextPtr&, std::optional<privacy::context::PrivacyContext>&,
                                base::status::Status&, bool) {}

}  // namespace privacy::privacycontext::internal
