// The option of the dark-launch evaluation merge, apart from the merge so that a program that
// only declares it (the tool's start-up) links none of the privacy-context schemas.
#pragma once

#include "base/flag/cell.h"

namespace privacy::darklaunchevaluationmerge {

// Declares "prequest_enable_darklaunch_evaluation_propagation" (default true). Later calls do
// nothing.
void Init();

// The option's cell; it holds the default until Init() declares it.
const base::flag::Cell<bool>* PropagationOption();

}  // namespace privacy::darklaunchevaluationmerge
