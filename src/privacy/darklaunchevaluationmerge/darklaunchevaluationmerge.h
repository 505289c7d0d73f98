// Merges a dark-launch evaluation (what dark-launched defaults would have produced) of an
// arriving privacy context into the evaluation that the request's holder keeps, when the
// option "prequest_enable_darklaunch_evaluation_propagation" is on.
//
// Works on the caller's messages and reads the option at every call; any thread may call it.
#pragma once

#include "privacy/darklaunchevaluationmerge/options.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::darklaunchevaluationmerge {

using privacy::context::DarkLaunchEvaluation;

// Writes `source` into `target`, unless the option is off. For each attribute the source's
// verdict decides: a remove marker clears the target's, a value or a clear marker replaces it
// (a cross-use value always as true), none leaves it. The ids become the sorted union of both
// lists, and the applied positions those of the ids applied in either evaluation; a position
// outside its id list is logged and skipped.
// REQUIRES: `source` and `target` are different messages.
void Merge(const DarkLaunchEvaluation& source, DarkLaunchEvaluation& target);

}  // namespace privacy::darklaunchevaluationmerge
