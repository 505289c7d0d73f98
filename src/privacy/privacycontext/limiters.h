// The rate limiters of the reports of calls without a product id, and the start-up hook that
// sets them from "ddt_debug_log_missing_product_ids". Apart from the steps (privacycontext.h),
// so that the tool's start-up, which only registers the hook, links none of the schemas.
#pragma once

#include "base/rate/sometimes.h"

namespace privacy::privacycontext {

// Registers SetMissingProductIdLimits as a start-up hook. Later calls do nothing.
void Init();

// The start-up hook: lets each limiter through the first N calls only, N being the option's
// value now. Until it runs, each limiter lets exactly its first call through.
void SetMissingProductIdLimits();

base::rate::Sometimes& OutgoingMissingProductIdLimiter();
base::rate::Sometimes& IncomingMissingProductIdLimiter();

// For tests: both limiters back to their first state. REQUIRES: no other thread uses them.
void ResetMissingProductIdLimitersForTest();

}  // namespace privacy::privacycontext
