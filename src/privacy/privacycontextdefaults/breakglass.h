// Break-glass policies of the default privacy configuration: the check of a record's
// break-glass reasons, the rebuild of the configuration's break-glass list from a record, and
// the queue of the justifications that rebuilds accepted, kept for export as metrics.
//
// Thread-safe: the queue has a mutex of its own; rebuilds are serialised by a second mutex,
// always taken before the queue's.
#pragma once

#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "base/error.h"
#include "privacy/policybreakglassutil/policybreakglassutil.h"
#include "privacy/proto/data_protection_attributes.pb.h"
#include "privacy/proto/privacy_context_default_config.pb.h"

namespace privacy::privacycontextdefaults {

using privacy::context::PrivacyContextDefaultConfig;

// One queued break-glass entry: its policy, the justifications of its reasons, and whether the
// policy is still evaluated.
struct PolicyAndJustification {
  ptoken::LogicalPolicy::Enum policy = ptoken::LogicalPolicy::LOGICAL_POLICY_UNSPECIFIED;
  std::vector<policybreakglassutil::BreakGlassReason> formatted_justification;
  bool evaluated = false;
};

// Empty when the reasons of every `policies_breakglass` entry are well-formed; else "Invalid
// breakglass reasons (see <documentation>), error: <the first entry's error>", wrapping it.
base::Error ValidateDataProtectionAttributes(const ostrel::DataProtectionAttributes& record);

// Replaces the configuration's `policies_breakglass` with the record's entries that name a
// policy and whose reasons are well-formed (DedupPolicyBreakglass of them), with source
// `source`, and the export queue with their justifications. An entry with malformed reasons is
// logged at WARNING ("Invalid breakglass reason: <reasons>, error: <error>") and left out.
void RebuildPoliciesBreakglass(const google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass>& entries,
                               PrivacyContextDefaultConfig::Source source, PrivacyContextDefaultConfig& config);

// One entry per policy value (an entry without a policy counts as policy 0), in the order of
// first appearance: the first, unless a later one with `evaluated` true replaces a kept one
// whose `evaluated` is false.
google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass> DedupPolicyBreakglass(
    const google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass>& entries);

// Appends one entry to the export queue.
void ExportBreakglassJustifications(ptoken::LogicalPolicy::Enum policy,
                                    std::vector<policybreakglassutil::BreakGlassReason> justifications, bool evaluated);
// A copy of the queue, so that a later append or clear leaves it alone.
std::vector<PolicyAndJustification> GetJustifications();
// Empties the queue.
void ClearKestrumQueue();

}  // namespace privacy::privacycontextdefaults
