// The framework's choice of backend-subsetting algorithm: the one that the option
// rpc_subsetting_algorithm names ("ambrevel" unless set otherwise).
#pragma once

#include <memory>

#include "rpc/observability/subsetting/subset/subset.h"

namespace rpc {

// A fresh subsetter of the algorithm the option names. A name with no registered algorithm
// (or whose factory gives none) ends the process with "Unknown --rpc_subsetting_algorithm %q".
std::unique_ptr<observability::subsetting::subset::Subsetter> defaultSubsetter();

// The start-up check of the option: makes the default subsetter once and drops it, so that a
// wrong value stops the process as soon as the full start-up routine runs.
void checkSubsettingAlgorithm();

}  // namespace rpc
