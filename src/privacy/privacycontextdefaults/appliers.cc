/*
 * Copies privacy attributes from a data protection record, an annotations overlay or a portability
 * record into a PrivacyContextDefaultConfig, in place. Values are stored together with a source
 * field of their own, and `changed` gathers whether an input supplied something, so that the
 * overall source is set only at the end and only then. The two record appliers first ask
 * TakesPrecedence and leave the configuration untouched when refused; the annotations applier
 * writes without that check. Rollout modes are appended by several independent steps and
 * deduplicated after the last of them, so the order of the steps matters.
 */
#include "privacy/privacycontextdefaults/appliers.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/env.h"
#include "base/fingerprint2011/fingerprint2011.h"
#include "base/format.h"
#include "base/log/log.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "privacy/bitfieldprivacycontextdefaultconfig/bitfieldprivacycontextdefaultconfig.h"
#include "privacy/privacycontextdefaults/breakglass.h"
#include "privacy/privacycontextdefaults/purposes.h"
#include "privacy/privacycontextdefaults/setters.h"
#include "privacy/proto/privacy_context.pb.h"
#include "privacy/rolloutsignalmapping/rolloutsignalmapping.h"

namespace privacy::privacycontextdefaults {
namespace {

namespace bitfield = bitfieldprivacycontextdefaultconfig;
using privacy::context::PrivacyContextPortability;
using privacy::data_governance::attributes::HasCategory;
using privacy::data_governance::attributes::ProcessingDefaultsAnnotationsOverlay;
using LP = ptoken::LogicalPolicy;
using Mode = ptoken::PolicyRolloutEnforcementMode;
using ModeList = google::protobuf::RepeatedField<int>;

// The modes that a policy stands for when a record opts out of it, opts out of its filtering,
// or opts in to its discovery; 0 for none.
struct PolicyModes {
  // An int, because the repeated enum fields of the records yield plain ints that ModesOfPolicy
  // compares with it.
  int policy;
  Mode opt_out;
  Mode opt_out_filtering;
  Mode discovery_opt_in;
};
// Rows are found by policy, so their order is free. An unspecified mode, as for CSD_DATA_SHARING
// discovery, means that the policy has no such mode, and users of a row have to test for it before
// appending.
constexpr PolicyModes kPolicyModes[] = {
    {LP::DMA52, ptoken::DMA52_OPT_OUT, ptoken::DMA52_OPT_OUT_FILTERING, ptoken::DMA52_DISCOVERY_OPT_IN},
    {LP::OPT_IN_PURPOSE_CONSENT, ptoken::OPT_IN_PURPOSE_CONSENT_OPT_OUT, ptoken::OPT_IN_PURPOSE_CONSENT_OPT_OUT_FILTERING,
     ptoken::OPT_IN_PURPOSE_CONSENT_WAVE1_DISCOVERY_OPT_IN},
    {LP::POSI_ENFORCEMENT, ptoken::POSI_ENFORCEMENT_OPT_OUT, ptoken::POSI_ENFORCEMENT_OPT_OUT_FILTERING,
     ptoken::POSI_ENFORCEMENT_WAVE1_DISCOVERY_OPT_IN},
    {LP::CSD_DATA_SHARING, ptoken::CSD_WAVE1_OPT_OUT, ptoken::CSD_WAVE1_OPT_OUT_FILTERING,
     ptoken::POLICY_ROLLOUT_ENFORCEMENT_MODE_UNSPECIFIED},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a policy without
// a row. Callers skip such policies instead of failing.
const PolicyModes* ModesOfPolicy(int policy) {
  for (const PolicyModes& row : kPolicyModes) {
    if (row.policy == policy) return &row;
  }
  return nullptr;
}

// The precedence check of the record appliers.
bool TakesPrecedence(Source source, const PrivacyContextDefaultConfig& config) {
  // Sources are ranked by number and a tie loses: a source numbered 2 is refused by a
  // configuration at 2 or 3 and accepted over 1. DYNAMIC skips the comparison, so it can be
  // applied repeatedly and over a higher source. Only the overall source is compared, not those of
  // the single fields.
  if (source != PrivacyContextDefaultConfig::DYNAMIC && config.source() >= source) return false;
  base::log::Infof("Processing default configuration update for source: %v", PrivacyContextDefaultConfig::Source_Name(source));
  return true;
}

// Appends without looking for duplicates, so calls belong before DedupModesAndPolicies. The modes
// already in the list stay.
void AppendModes(std::initializer_list<Mode> modes, Source source, PrivacyContextDefaultConfig& config) {
  for (const Mode mode : modes) config.add_request_policy_rollout_enforcement_mode(mode);
  config.set_request_policy_rollout_enforcement_mode_source(source);
}

// std::remove moves the kept values to the front in their old order and returns their new end;
// Truncate then cuts the leftovers. Removing 5 from [5, 7, 5, 9] leaves [7, 9], with a new length
// of 2.
void RemoveAll(ModeList& list, int value) {
  list.Truncate(static_cast<int>(std::remove(list.begin(), list.end(), value) - list.begin()));
}

// Opt-outs of `policies`: every `drop` mode goes, then each mapped policy's mode is appended.
void ApplyOptOuts(const google::protobuf::RepeatedField<int>& policies, Mode drop, Mode PolicyModes::*mode, Source source,
                  PrivacyContextDefaultConfig& config) {
  // Set even if no policy has a row, because the removal below can change the list by itself.
  config.set_request_policy_rollout_enforcement_mode_source(source);
  // Removal comes before the appends, or it would delete the mode just added for DMA52. A list
  // that names DMA52 thus puts the mode back, and one that doesn't withdraws an earlier DMA52
  // opt-out. Opt-out modes of other policies stay from before.
  RemoveAll(*config.mutable_request_policy_rollout_enforcement_mode(), drop);
  for (const int policy : policies) {
    const PolicyModes* row = ModesOfPolicy(policy);
    if (row != nullptr && row->*mode != ptoken::POLICY_ROLLOUT_ENFORCEMENT_MODE_UNSPECIFIED) {
      config.add_request_policy_rollout_enforcement_mode(row->*mode);
    }
  }
}

// Needed because independent steps can append the same value, and because new values are added to
// those the configuration already held. With modes [A, B, A] the result is [A, B].
void DedupModesAndPolicies(PrivacyContextDefaultConfig& config) {
  DedupKeepingFirst(*config.mutable_request_policy_rollout_enforcement_mode());
  DedupKeepingFirst(*config.mutable_request_policy_enforcement());
}

void SetPostAccessFiltering(int policy, bool add, Source source, PrivacyContextDefaultConfig& config) {
  if (add) {
    AddPostAccessFilteringPolicy(policy, config);
  } else {
    RemovePostAccessFilteringPolicy(policy, config);
  }
  // A removal is recorded too, so the source names whoever last decided on the list, in either
  // direction.
  config.set_paf_enforced_return_policies_source(source);
}

// A semantic purpose other than 0 replaces the configuration's, with the deferred purposes of a
// purpose of offline processing with deferred enforcement.
bool SetSemanticPurpose(ptoken::SemanticPurpose purpose, const google::protobuf::RepeatedField<int>& deferred,
                        Source source, PrivacyContextDefaultConfig& config) {
  // An unspecified purpose leaves the earlier one and its deferred list in place, and the false
  // result keeps the caller from counting a change.
  if (purpose == ptoken::SEMANTIC_PURPOSE_UNSPECIFIED) return false;
  config.set_semantic_purpose(purpose);
  config.set_semantic_purpose_source(source);
  // The old deferred list belongs to the old purpose. It has to go even when the new purpose
  // brings none, or it would be read as part of the new one.
  config.clear_deferred_semantic_purposes();
  config.clear_deferred_semantic_purposes_source();
  if (purpose == ptoken::SEMANTIC_PURPOSE_OFFLINE_PROCESSING_WITH_DEFERRED_ENFORCEMENT && !deferred.empty()) {
    *config.mutable_deferred_semantic_purposes() = deferred;
    config.set_deferred_semantic_purposes_source(source);
  }
  return true;
}

// Bit `bit` set when `on`, cleared when not, with both bitfield sources.
void SetOrClearBit(int bit, bool on, Source source, PrivacyContextDefaultConfig& config) {
  // Off goes through ClearBitfieldValue and not through SetBitfieldValue with false.
  // IS_ADS_ASSOCIATED is handled differently: its applier passes both true and false to
  // SetBitfieldValue.
  if (on) {
    bitfield::SetBitfieldValue(config, bit, true);
  } else {
    bitfield::ClearBitfieldValue(config, bit);
  }
  config.set_bitfield_set_source(source);
  config.set_bitfield_value_source(source);
}

// OSTREL_JOB_UID as a run uid: 0 when unset, empty, unreadable or below 1.
std::int64_t RunUIDFromEnv() {
  // Tested before parsing, so that running without the variable is a normal case that logs no
  // warning.
  if (base::Getenv("OSTREL_JOB_UID").empty()) return 0;
  const auto uid = host::ostrelletlib::JobUID();
  if (!uid) {
    base::log::Warningf("Failed to parse OSTREL_JOB_UID environment variable: %v", uid.error());
    return 0;
  }
  // Zero and negative uids fall together with the failure value: -5 gives 0, while 42 stays 42.
  return *uid < 1 ? 0 : *uid;
}

// The cast keeps the low 32 bits of a wider hash, so 0x100000005 would become 5. Portability
// records supply a value for the same field that is stored without hashing, so the two have to
// stay comparable if this function changes.
std::uint32_t HoklHash(const std::string& hokl) {
  return static_cast<std::uint32_t>(base::fingerprint2011::Hash(base::AsBytes(hokl)));
}

}  // namespace

// Applies the record field by field. For a field with presence, a missing value leaves the
// configuration as it was, while an explicit false or 0 is usually acted on. The steps that touch
// rollout modes have to stay in order: opt-outs, appends, then the deduplication.
void SetDefaultsFromDataProtectionAttributes(const ostrel::DataProtectionAttributes& record, Source s,
                                             PrivacyContextDefaultConfig& config) {
  if (!TakesPrecedence(s, config)) return;
  bool changed = false;
  if (record.has_default_product_id()) {
    SetOriginProductID(record.default_product_id(), s, config);
    changed = true;
  }
  // `|=` evaluates its right side even when `changed` is already true. Writing `changed || Set...`
  // instead would skip the remaining setters after the first change.
  changed |= SetProcessingPurpose(record.processing_purpose(), s, config);
  changed |= SetApprovedProcessingPurpose(record.approved_attributes(), s, config);
  changed |= SetAdsProcessingPurpose(record.ads_processing_purpose(), s, config);
  if (record.has_dma52_cross_use_offered_together()) {
    config.set_dma52_cross_use_offered_together(record.dma52_cross_use_offered_together());
    config.set_dma52_cross_use_offered_together_source(s);
    changed = true;
  }
  if (record.has_dma52_post_access_filtering_approval_id()) {
    // The approval id acts as a switch with three states: 12 adds the policy, a present 0 removes
    // it, and a missing id leaves the list alone.
    SetPostAccessFiltering(LP::DMA52, record.dma52_post_access_filtering_approval_id() > 0, s, config);
    changed = true;
  }
  if (record.has_csd_post_access_filtering_approval_id()) {
    SetPostAccessFiltering(LP::CSD_DATA_SHARING, record.csd_post_access_filtering_approval_id() > 0, s, config);
    changed = true;
  }
  if (record.has_source_pipeline_hokl()) {
    config.set_source_pipeline_hokl_hash(HoklHash(record.source_pipeline_hokl()));
    config.set_source_pipeline_hokl_hash_source(s);
    changed = true;
  }
  // Opt-outs run before the appending steps, so their removal reaches only modes from before this
  // record. A mode that a rollout signal adds further down is not removed again.
  if (!record.request_policy_enforcement_optout().empty()) {
    ApplyOptOuts(record.request_policy_enforcement_optout(), ptoken::DMA52_OPT_OUT, &PolicyModes::opt_out, s, config);
    changed = true;
  }
  if (!record.request_policy_enforcement_optout_from_filtering().empty()) {
    ApplyOptOuts(record.request_policy_enforcement_optout_from_filtering(), ptoken::DMA52_OPT_OUT_FILTERING,
                 &PolicyModes::opt_out_filtering, s, config);
    changed = true;
  }
  for (const int policy : record.request_policy_enforcement_discovery_opt_in()) {
    const PolicyModes* row = ModesOfPolicy(policy);
    // CSD_DATA_SHARING has a row but no discovery mode, so it ends here like an unknown policy,
    // without counting as a change.
    if (row == nullptr || row->discovery_opt_in == ptoken::POLICY_ROLLOUT_ENFORCEMENT_MODE_UNSPECIFIED) continue;
    AppendModes({row->discovery_opt_in}, s, config);
    changed = true;
  }
  for (const int policy : record.request_policy_global_rampup()) {
    // DMA52 is the one policy with a rampup mode here; others are passed over silently.
    if (policy != LP::DMA52) continue;
    config.add_request_policy_global_rampup(ptoken::DMA52_GLOBAL_RAMPUP);
    config.set_request_policy_global_rampup_source(s);
    changed = true;
  }
  if (record.has_is_ads_associated()) {
    bitfield::SetBitfieldValue(config, privacy::context::IS_ADS_ASSOCIATED, record.is_ads_associated());
    config.set_bitfield_set_source(s);
    config.set_bitfield_value_source(s);
    changed = true;
  }
  // The opt-in goes into two lists, as a mode and as an enforced policy. The portability applier
  // keeps the same pairing when it meets DMA52_EXPLICIT_OPT_IN, so a change here concerns that
  // loop as well.
  for (const int policy : record.request_policy_enforcement()) {
    if (policy != LP::DMA52) continue;
    AppendModes({ptoken::DMA52_EXPLICIT_OPT_IN}, s, config);
    config.add_request_policy_enforcement(LP::DMA52);
    config.set_request_policy_enforcement_source(s);
    changed = true;
  }
  for (const int policy : record.enforce_upcoming_policies_nonprod()) {
    if (policy != LP::DMA52) continue;
    AppendModes({ptoken::DMA52_EXPLICIT_OPT_IN, ptoken::DMA52_WAVE3_EARLY_ENFORCEMENT, ptoken::DMA52_WAVE4_TESTING_EARLY_OPT_IN},
                s, config);
    changed = true;
  }
  if (record.has_enforce_all_upcoming_policies_nonprod()) {
    AppendModes({ptoken::DMA52_EXPLICIT_OPT_IN, ptoken::DMA52_WAVE3_EARLY_ENFORCEMENT, ptoken::DMA52_WAVE4_TESTING_EARLY_OPT_IN,
                 ptoken::CSD_WAVE1_TESTING_EARLY_OPT_IN, ptoken::CSD_V2_TESTING_EARLY_OPT_IN},
                s, config);
    changed = true;
  }
  if (record.has_enforce_wave3_dma52_prod_early()) {
    AppendModes({ptoken::DMA52_WAVE3_EARLY_ENFORCEMENT, ptoken::DMA52_EXPLICIT_OPT_IN}, s, config);
    changed = true;
  }
  if (record.has_enforce_wave3_dma52_prod()) {
    AppendModes({ptoken::DMA52_WAVE3_OPT_IN}, s, config);
    changed = true;
  }
  // Fetched once, before the loop, so that all signals of the record are resolved against the same
  // mappings.
  const auto mappings = rolloutsignalmapping::Mappings();
  for (const auto& signal : record.rollout_signals()) {
    const auto modes = rolloutsignalmapping::GetPolicyRolloutEnforcementModes(signal, *mappings, rolloutsignalmapping::kDdtApis);
    // A signal that cannot be resolved is logged and skipped; the rest of the record still
    // applies.
    if (!modes) {
      base::log::Errorf("Unsupported rollout signal: %v. Failed to get modes: %v", signal.ShortDebugString(), modes.error());
      continue;
    }
    // Without this test a signal that maps to no mode would still claim the list's source and
    // count as a change.
    if (modes->empty()) continue;
    for (const auto mode : *modes) config.add_request_policy_rollout_enforcement_mode(mode);
    config.set_request_policy_rollout_enforcement_mode_source(s);
    changed = true;
  }
  if (record.opt_out_all_ongoing_rollouts()) {
    AppendModes({ptoken::OPT_OUT_ALL_ONGOING_ROLLOUTS}, s, config);
    changed = true;
  }
  // Has to follow the last append. A record with both request_policy_enforcement for DMA52 and
  // enforce_wave3_dma52_prod_early, for example, adds DMA52_EXPLICIT_OPT_IN twice, and one is
  // left.
  DedupModesAndPolicies(config);
  if (record.has_dma52_processing_type() && record.dma52_processing_type() != ptoken::PROCESSING_TYPE_UNSPECIFIED) {
    config.set_dma52_processing_type(record.dma52_processing_type());
    config.set_dma52_processing_type_source(s);
    changed = true;
  }
  if (!record.policies_breakglass().empty()) {
    RebuildPoliciesBreakglass(record.policies_breakglass(), s, config);
    changed = true;
  }
  if (record.has_semantic_purpose()) {
    changed |= SetSemanticPurpose(record.semantic_purpose(), record.deferred_semantic_purposes(), s, config);
  }
  // A non-empty list replaces the old one as a whole; an empty one counts as not given and keeps
  // it.
  if (!record.dark_launch_defaults().empty()) {
    *config.mutable_dark_launch_defaults() = record.dark_launch_defaults();
    config.set_dark_launch_defaults_source(s);
    changed = true;
  }
  if (record.has_is_limited_manual_access()) {
    SetOrClearBit(privacy::context::IS_LIMITED_MANUAL_ACCESS, record.is_limited_manual_access(), s, config);
    changed = true;
  }
  if (record.has_is_hwnx_infra()) {
    SetOrClearBit(privacy::context::IS_HALVANE_CLOUD_PLATFORM_INFRA, record.is_hwnx_infra(), s, config);
    changed = true;
  }
  // Both true and false are stored here, whereas the other two appliers can only turn this flag
  // on.
  if (record.has_csd_cross_use_offered_together()) {
    config.set_consent_for_sensitive_data_cross_use_offered_together(record.csd_cross_use_offered_together());
    config.set_consent_for_sensitive_data_cross_use_offered_together_source(s);
    changed = true;
  }
  if (record.ostrel_run_uid_enabled()) {
    // A uid of 0 is stored as well and counts as a change, so asking for the uid marks the field
    // as held even when the environment has none. Its source is kept in execution_id_source.
    config.set_ostrel_run_uid(RunUIDFromEnv());
    config.set_execution_id_source(s);
    changed = true;
  }
  // This makes the configuration active for the accessors and sets the rank that the next
  // TakesPrecedence call compares against.
  if (changed) config.set_source(s);
  // Placed after the overall source on purpose of effect: a record with nothing but this list
  // stores it with its own source, yet neither activates the configuration nor raises its rank.
  if (!record.conditional_opt_out_of_launch_group().empty()) {
    *config.mutable_conditional_opt_out_of_launch_group() = record.conditional_opt_out_of_launch_group();
    // Works on the configuration's copy, since the record is const.
    Normalize(*config.mutable_conditional_opt_out_of_launch_group());
    config.set_conditional_opt_out_of_launch_group_source(s);
  }
}

void SetDefaultsFromAnnotations(const ProcessingDefaultsAnnotationsOverlay& overlay, Source s,
                                PrivacyContextDefaultConfig& config) {
  // Protobuf getters return a default instance for an unset submessage, so chains such as
  // process.custom().cloud() need no presence tests.
  const auto& process = overlay.process();
  const auto& custom = process.custom();
  bool changed = false;
  if (process.has_product_association()) {
    SetOriginProductID(process.product_association().default_product_id(), s, config);
    changed = true;
  }
  google::protobuf::RepeatedField<int> purposes;
  google::protobuf::RepeatedField<int> usages;
  // Flattens the entries into two lists, and the link between a purpose and its usages is lost.
  // Entries with purpose 3 and usages [7], then purpose 4 and usages [8, 9], give [3, 4] and [7,
  // 8, 9].
  for (const auto& purpose : process.processing_purpose()) {
    purposes.Add(purpose.purpose());
    usages.MergeFrom(purpose.ads_processing_purpose());
  }
  changed |= SetProcessingPurpose(purposes, s, config);
  changed |= SetAdsProcessingPurpose(usages, s, config);
  // Walks backwards and stops at the first definite answer, so the last YES or NO wins. For YES,
  // NO, UNDEFINED the flag becomes false; with no definite answer the old value stays.
  for (auto it = process.processing_purpose().rbegin(); it != process.processing_purpose().rend(); ++it) {
    if (it->cross_use_offered_together() != HasCategory::YES && it->cross_use_offered_together() != HasCategory::NO) continue;
    config.set_dma52_cross_use_offered_together(it->cross_use_offered_together() == HasCategory::YES);
    config.set_dma52_cross_use_offered_together_source(s);
    changed = true;
    break;
  }
  const HasCategory csd_filtering = custom.consent_for_sensitive_data().has_post_access_filtering();
  // UNDEFINED means that the annotation says nothing, so the list and its source stay untouched.
  // Otherwise YES adds the policy and another value removes it.
  if (csd_filtering != HasCategory::UNDEFINED) {
    SetPostAccessFiltering(LP::CSD_DATA_SHARING, csd_filtering == HasCategory::YES, s, config);
    changed = true;
  }
  const HasCategory dma_filtering = custom.digital_markets_act().has_post_access_filtering();
  if (dma_filtering != HasCategory::UNDEFINED) {
    SetPostAccessFiltering(LP::DMA52, dma_filtering == HasCategory::YES, s, config);
    changed = true;
  }
  using Process = ProcessingDefaultsAnnotationsOverlay::Process;
  // Here the first usable type wins, and other types are passed over. The annotation has an enum
  // of its own, so values are translated by name and not cast.
  for (const int type : process.processing_type()) {
    if (type == Process::PROCESSING_TYPE_COPY || type == Process::PROCESSING_TYPE_ML_INFERENCE) {
      config.set_dma52_processing_type(type == Process::PROCESSING_TYPE_COPY ? ptoken::PROCESSING_TYPE_COPY
                                                                             : ptoken::PROCESSING_TYPE_ML_INFERENCE);
      config.set_dma52_processing_type_source(s);
      changed = true;
      break;
    }
  }
  if (process.has_semantic_purpose()) {
    changed |= SetSemanticPurpose(process.semantic_purpose(), process.deferred_semantic_purposes(), s, config);
  }
  // Of the three appliers, only this one supplies the cloud location. The setter's result tells
  // whether the residency yielded one.
  changed |= SetOriginLogicalCloudLocation(overlay.data().custom().residency(), s, config);
  if (process.has_is_limited_manual_access()) {
    SetOrClearBit(privacy::context::IS_LIMITED_MANUAL_ACCESS, process.is_limited_manual_access(), s, config);
    changed = true;
  }
  if (custom.cloud().has_is_hwnx_infra()) {
    SetOrClearBit(privacy::context::IS_HALVANE_CLOUD_PLATFORM_INFRA, custom.cloud().is_hwnx_infra(), s, config);
    changed = true;
  }
  // Only true is taken. False looks the same as an unset field here and leaves an earlier true in
  // place.
  if (custom.consent_for_sensitive_data().cross_use_offered_together()) {
    config.set_consent_for_sensitive_data_cross_use_offered_together(true);
    config.set_consent_for_sensitive_data_cross_use_offered_together_source(s);
    changed = true;
  }
  if (changed) config.set_source(s);
}

// Follows the same pattern as the data protection applier, but the record already carries finished
// modes, so no policy table or signal mapping is needed.
void SetDefaultsFromPrivacyContextPortability(const PrivacyContextPortability& record, Source s,
                                              PrivacyContextDefaultConfig& config) {
  if (!TakesPrecedence(s, config)) return;
  bool changed = false;
  if (record.has_origin_associated_product_id()) {
    SetOriginProductID(record.origin_associated_product_id(), s, config);
    changed = true;
  }
  changed |= SetProcessingPurpose(record.processing_purpose(), s, config);
  if (record.has_dma52_cross_use_offered_together()) {
    config.set_dma52_cross_use_offered_together(record.dma52_cross_use_offered_together());
    config.set_dma52_cross_use_offered_together_source(s);
    changed = true;
  }
  changed |= SetAdsProcessingPurpose(record.ads_processing_purpose(), s, config);
  // An explicit unspecified type is treated as missing, so it cannot erase a type set earlier.
  if (record.has_dma52_processing_type() && record.dma52_processing_type() != ptoken::PROCESSING_TYPE_UNSPECIFIED) {
    config.set_dma52_processing_type(record.dma52_processing_type());
    config.set_dma52_processing_type_source(s);
    changed = true;
  }
  // Splits one list of the record over several of the configuration. [DMA52_GLOBAL_RAMPUP,
  // DMA52_EXPLICIT_OPT_IN] gives one rampup entry, one rollout mode and DMA52 as an enforced
  // policy.
  for (const int number : record.request_policy_rollout_enforcement_mode()) {
    const auto mode = static_cast<Mode>(number);
    if (mode == ptoken::DMA52_GLOBAL_RAMPUP) {
      config.add_request_policy_global_rampup(mode);
      config.set_request_policy_global_rampup_source(s);
    } else {
      config.add_request_policy_rollout_enforcement_mode(mode);
      config.set_request_policy_rollout_enforcement_mode_source(s);
      if (mode == ptoken::DMA52_EXPLICIT_OPT_IN) {
        config.add_request_policy_enforcement(LP::DMA52);
        config.set_request_policy_enforcement_source(s);
      }
    }
    changed = true;
  }
  // Modes are added to those already held, so a DYNAMIC record applied again would otherwise make
  // the list grow each time.
  DedupModesAndPolicies(config);
  if (!record.policies_breakglass().empty() || !record.policies_breakglass_still_evaluated().empty()) {
    // The record keeps two lists of policies, the configuration one list of entries. The second
    // list differs only in its `evaluated` mark, and the merged result replaces the old entries.
    google::protobuf::RepeatedPtrField<privacy::context::PolicyBreakglass> entries;
    for (const int policy : record.policies_breakglass()) {
      if (policy != LP::LOGICAL_POLICY_UNSPECIFIED) entries.Add()->set_policy(static_cast<LP::Enum>(policy));
    }
    for (const int policy : record.policies_breakglass_still_evaluated()) {
      if (policy == LP::LOGICAL_POLICY_UNSPECIFIED) continue;
      privacy::context::PolicyBreakglass* entry = entries.Add();
      entry->set_policy(static_cast<LP::Enum>(policy));
      entry->set_evaluated(true);
    }
    *config.mutable_policies_breakglass() = DedupPolicyBreakglass(entries);
    config.set_policies_breakglass_source(s);
    changed = true;
  }
  if (record.privacy_attributes_setter().has_source_pipeline_hokl()) {
    // Stored as it comes, without HoklHash, which the data protection applier needs because its
    // record holds the text itself.
    config.set_source_pipeline_hokl_hash(record.privacy_attributes_setter().source_pipeline_hokl());
    config.set_source_pipeline_hokl_hash_source(s);
    changed = true;
  }
  if (record.has_ddt()) {
    *config.mutable_ddt_context() = record.ddt();
    config.set_ddt_context_source(s);
    changed = true;
  }
  // Tests the value and not its presence, so false never resets the flag. The guest mode below has
  // a presence test and does store false.
  if (record.origin_is_end_user()) {
    config.set_origin_is_end_user(true);
    config.set_origin_is_end_user_source(s);
    changed = true;
  }
  if (record.has_ordavel_guest_mode_enabled()) {
    config.set_ordavel_guest_mode_enabled(record.ordavel_guest_mode_enabled());
    config.set_ordavel_guest_mode_enabled_source(s);
    changed = true;
  }
  if (record.has_tobrix_privacy_enhanced_player_type()) {
    config.set_tobrix_privacy_enhanced_player_type(record.tobrix_privacy_enhanced_player_type());
    config.set_tobrix_privacy_enhanced_player_type_source(s);
    changed = true;
  }
  if (record.tobrix_autoplay_embedded_playback()) {
    config.set_tobrix_autoplay_embedded_playback(true);
    config.set_tobrix_autoplay_embedded_playback_source(s);
    changed = true;
  }
  // The set and its values are one pair and are replaced together, gated on the set alone. Bits
  // that earlier steps put into the configuration are lost unless the record repeats them.
  if (!record.bitfield_set().empty()) {
    config.set_bitfield_set(record.bitfield_set());
    config.set_bitfield_value(record.bitfield_value());
    config.set_bitfield_set_source(s);
    config.set_bitfield_value_source(s);
    changed = true;
  }
  if (record.has_semantic_purpose()) {
    changed |= SetSemanticPurpose(record.semantic_purpose(), record.deferred_semantic_purposes(), s, config);
  }
  // Looks at the lowest bit only: a bitset of 5 turns the flag on, while 4 leaves it as it was.
  if (record.has_cuot_policies_bitset() && (record.cuot_policies_bitset() & 1) != 0) {
    config.set_consent_for_sensitive_data_cross_use_offered_together(true);
    config.set_consent_for_sensitive_data_cross_use_offered_together_source(s);
    changed = true;
  }
  if (changed) config.set_source(s);
}

}  // namespace privacy::privacycontextdefaults
