/*
 * Derives from a privacy context the copy meant for a given reason, or none when the source holds
 * nothing relevant to it. Convert switches on the reason and either assembles a new message part
 * by part or, for forward propagation and debugging, starts from a full copy. The redacting
 * helpers keep the structure of the data but drop identifiers. The source is never changed, and
 * the options are read during the call, so the same context can convert differently once an option
 * is switched.
 */
#include "privacy/wrapper/convert.h"

#include "privacy/wrapper/options.h"

namespace privacy::wrapper {
namespace {

using privacy::context::CompliancePolicyContext;
using privacy::context::PrivacyContextId;
using privacy::context::SotMappings;

bool ForwardCompliance() { return CompliancePolicyForwardOption()->Load(); }

// A deep copy (extensions included) without the identifiers; none when nothing is left that
// names a person: no entry in the three keyed lists, no visitor, no transient state.
std::optional<SotMappings> RedactedSot(const SotMappings& source) {
  SotMappings copy;
  copy.MergeFrom(source);
  // Entries lose only their identifier and stay in the list, so their number and their other
  // fields survive.
  for (auto& entry : *copy.mutable_ulmira_keyed_mappings()) entry.clear_ulmira_id();
  for (auto& entry : *copy.mutable_quendel_keyed_mappings()) entry.clear_quendel_uid();
  for (auto& entry : *copy.mutable_customer_keyed_mappings()) entry.clear_customer_id();
  if (copy.has_tobrix_visitor()) copy.mutable_tobrix_visitor()->clear_visitor_id();
  // Clearing an id removes neither the entry nor the visitor message, so a list with one redacted
  // entry still counts as something left.
  if (copy.ulmira_keyed_mappings_size() == 0 && copy.quendel_keyed_mappings_size() == 0 &&
      copy.customer_keyed_mappings_size() == 0 && !copy.has_tobrix_visitor() &&
      !source.HasExtension(privacy::context::transient_personal_context_state)) {
    return std::nullopt;
  }
  return copy;
}

std::optional<CompliancePolicyContext> RedactedCompliancePolicyContext(const CompliancePolicyContext& source) {
  // Without mappings the result is none, even if other fields of the policy context are set.
  if (source.ulmira_mappings_size() == 0) return std::nullopt;
  CompliancePolicyContext copy = source;
  for (auto& mapping : *copy.mutable_ulmira_mappings()) mapping.clear_ulmira_id();
  return copy;
}

// Must name the same parts as CopyOther. A part that is copied but not tested here would be lost
// whenever it is the only one present.
bool HasAnyOfOther(const PrivacyContext& pc) {
  return pc.has_ddt() || pc.has_prequest() || pc.has_id() || pc.has_pc_internal();
}

// The presence tests keep absent parts absent; an unguarded mutable_ call would make an empty part
// appear.
void CopyOther(const PrivacyContext& pc, PrivacyContext& out) {
  if (pc.has_ddt()) *out.mutable_ddt() = pc.ddt();
  if (pc.has_prequest()) *out.mutable_prequest() = pc.prequest();
  if (pc.has_id()) *out.mutable_id() = pc.id();
  if (pc.has_pc_internal()) *out.mutable_pc_internal() = pc.pc_internal();
}

// The id of the Morvantis copies: only rand_lo, present even when the source has no id.
void SetRandLoOnly(const PrivacyContext& pc, PrivacyContext& out) {
  // Assigning a newly built id replaces whatever CopyOther has already put into `out`, so no other
  // id field slips through. When the source has no id, rand_lo is set to 0.
  PrivacyContextId id;
  id.set_rand_lo(pc.id().rand_lo());
  *out.mutable_id() = id;
}

std::optional<PrivacyContext> Redacted(const PrivacyContext& pc) {
  // With forwarding off, the compliance context is treated as absent, both in the early return and
  // when copying.
  const bool compliance = ForwardCompliance() && pc.has_compliance_policy_context();
  const bool plain = pc.has_ddt() || pc.has_prequest() || pc.has_id() || pc.has_policy_evaluation_results() ||
                     pc.has_pc_internal();
  if (!plain && !pc.has_sot() && !pc.has_backward_propagation() && !compliance) return std::nullopt;
  PrivacyContext out;
  CopyOther(pc, out);
  if (pc.has_policy_evaluation_results()) *out.mutable_policy_evaluation_results() = pc.policy_evaluation_results();
  if (pc.has_backward_propagation()) *out.mutable_backward_propagation() = pc.backward_propagation();
  bool redaction_kept = false;
  if (pc.has_sot()) {
    if (auto sot = RedactedSot(pc.sot())) {
      *out.mutable_sot() = std::move(*sot);
      redaction_kept = true;
    }
  }
  if (compliance) {
    if (auto cpc = RedactedCompliancePolicyContext(pc.compliance_policy_context())) {
      *out.mutable_compliance_policy_context() = std::move(*cpc);
      redaction_kept = true;
    }
  }
  // A second test is needed because redaction can leave nothing. A context with only a sot that
  // has no entries, visitor or transient state passes the first test, and without this line it
  // would give an empty message instead of none.
  if (!plain && !pc.has_backward_propagation() && !redaction_kept) return std::nullopt;
  return out;
}

}  // namespace

// `reason` is a plain int, so values that match no case are possible; they end in the default
// branch and give none.
std::optional<PrivacyContext> Convert(const PrivacyContext& pc, int reason) {
  PrivacyContext out;
  switch (reason) {
    case PrivacyContext::OTHER_REASON:
      if (!HasAnyOfOther(pc)) return std::nullopt;
      CopyOther(pc, out);
      return out;
    case PrivacyContext::FORWARD_PROPAGATION_REASON:
      // Works by removal, so parts not cleared below are forwarded, identifiers included. An empty
      // context gives an empty message here, not none.
      out = pc;
      out.clear_policy_evaluation_results();
      out.clear_backward_propagation();
      if (!ForwardCompliance()) out.clear_compliance_policy_context();
      return out;
    case PrivacyContext::BACKWARD_PROPAGATION_REASON: {
      // Backward propagation has its own options, separate from the one ForwardCompliance() reads.
      // A part whose option is off does not count as present.
      const bool results = pc.has_policy_evaluation_results() && MultihopEvaluationResultOption()->Load();
      const bool compliance = pc.has_compliance_policy_context() && CompliancePolicyBackwardOption()->Load();
      if (!pc.has_ddt() && !results && !compliance && !pc.has_backward_propagation()) return std::nullopt;
      if (pc.has_ddt()) *out.mutable_ddt() = pc.ddt();
      if (results) *out.mutable_policy_evaluation_results() = pc.policy_evaluation_results();
      if (compliance) *out.mutable_compliance_policy_context() = pc.compliance_policy_context();
      if (pc.has_backward_propagation()) *out.mutable_backward_propagation() = pc.backward_propagation();
      return out;
    }
    case PrivacyContext::SUT_DEBUG_REASON:
      return pc;
    case PrivacyContext::USER_ACTION_GET_SOT:
      if (!pc.has_sot()) return std::nullopt;
      *out.mutable_sot() = pc.sot();
      return out;
    case PrivacyContext::MORVANTIS_GET:
      if (!HasAnyOfOther(pc)) return std::nullopt;
      CopyOther(pc, out);
      // Has to follow CopyOther, which would otherwise put the full id back.
      SetRandLoOnly(pc, out);
      return out;
    case PrivacyContext::GET_REDACTED_REASON:
      return Redacted(pc);
    case PrivacyContext::GET_PREQUEST_REASON: {
      // An absent pc_internal reads as its default instance, so the markers are then simply empty.
      // Nothing else from pc_internal is passed on for this reason.
      const auto& markers = pc.pc_internal().in_process_metadata();
      if (!pc.has_prequest() && !pc.has_id() && markers.empty()) return std::nullopt;
      if (pc.has_prequest()) *out.mutable_prequest() = pc.prequest();
      if (pc.has_id()) *out.mutable_id() = pc.id();
      if (!markers.empty()) *out.mutable_pc_internal()->mutable_in_process_metadata() = markers;
      return out;
    }
    case PrivacyContext::PTOKEN_ENFORCEMENT_REASON: {
      const bool compliance = pc.has_compliance_policy_context() && ForwardCompliance();
      if (!HasAnyOfOther(pc) && !pc.has_sot() && !compliance) return std::nullopt;
      CopyOther(pc, out);
      // The sot is copied here with its identifiers, unlike in the redacted cases.
      if (pc.has_sot()) *out.mutable_sot() = pc.sot();
      if (compliance) *out.mutable_compliance_policy_context() = pc.compliance_policy_context();
      return out;
    }
    case PrivacyContext::GET_POLICY_EVALUTION_RESULT_REASON:
      if (!pc.has_policy_evaluation_results()) return std::nullopt;
      *out.mutable_policy_evaluation_results() = pc.policy_evaluation_results();
      return out;
    case PrivacyContext::MORVANTIS_GET_WITH_REDACTED_SOT:
      // Looks at the source before redaction. A context with only a sot that redacts to nothing
      // therefore still gives a message, holding just an id with rand_lo 0.
      if (!HasAnyOfOther(pc) && !pc.has_sot()) return std::nullopt;
      if (pc.has_ddt()) *out.mutable_ddt() = pc.ddt();
      if (pc.has_prequest()) *out.mutable_prequest() = pc.prequest();
      if (pc.has_pc_internal()) *out.mutable_pc_internal() = pc.pc_internal();
      SetRandLoOnly(pc, out);
      if (pc.has_sot()) {
        if (auto sot = RedactedSot(pc.sot())) *out.mutable_sot() = std::move(*sot);
      }
      return out;
    case PrivacyContext::GET_PC_INTERNAL_REASON:
      if (!pc.has_pc_internal()) return std::nullopt;
      *out.mutable_pc_internal() = pc.pc_internal();
      return out;
    case PrivacyContext::GET_COMPLIANCE_POLICY_REASON:
      if (!pc.has_compliance_policy_context()) return std::nullopt;
      *out.mutable_compliance_policy_context() = pc.compliance_policy_context();
      return out;
    default:
      return std::nullopt;
  }
}

}  // namespace privacy::wrapper
