// privacycontextid: the ids that tell one request's privacy context from another's.
// Any thread.
#pragma once

#include "privacy/proto/privacy_context.pb.h"

namespace privacy::privacycontextid {

// A new id: `rand_lo` and `rand_hi` each a 64-bit value of the process-wide pseudo-random
// source; `quarter_hours_since_epoch` stays absent.
privacy::context::PrivacyContextId New();

}  // namespace privacy::privacycontextid
