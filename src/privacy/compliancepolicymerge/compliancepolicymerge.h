// Merges the compliance policy context of an arriving privacy context (the incoming part) into
// the one the request's holder keeps (the current part): mappings are matched by account id,
// at most one account stays marked authenticated, and the list is pruned to the option
// "privacy_context_max_compliance_policy_mappings".
//
// Pure over its arguments, which it never changes; it reads the option at every call. Any
// thread may call it.
#pragma once

#include "privacy/compliancepolicymerge/options.h"
#include "privacy/proto/privacy_context.pb.h"

namespace privacy::compliancepolicymerge {

using privacy::context::CompliancePolicyContext;

// The merge of `incoming` into `current`; either may be null. Without `incoming`, a copy of
// `current` (or an empty context), unpruned. Otherwise each incoming mapping updates the first
// current mapping of its account id (absent counts as 0), or a new one appended for it; an
// account marked authenticated by the incoming part leaves only the last such account marked;
// then the first unauthenticated mappings beyond the limit are dropped (a negative limit keeps
// all; authenticated ones are always kept).
CompliancePolicyContext MergeCompliancePolicyContext(const CompliancePolicyContext* incoming,
                                                     const CompliancePolicyContext* current);

}  // namespace privacy::compliancepolicymerge
