/*
 * Fills the outgoing copy of a request's privacy context with the values of the published default
 * configuration. MaybeApplyDefaultsInternal records which values the copy already had, creates the
 * copy if there is none, and passes it through the Apply functions in a fixed order, with the
 * dark-launch defaults last. The steps judge "already set" partly by that early record and partly
 * by the request as it stands, so moving a step can change the result. A copy that carries an id
 * counts as incoming, and several steps treat it differently. Changes are reported through
 * DefaultsTrace, which does nothing while tracing is off.
 */
#include "privacy/privacycontext/defaults.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "base/log/log.h"
#include "base/rate/sometimes.h"
#include "debug/trace/span.h"
#include "privacy/bitfieldprequestcontext/bitfieldprequestcontext.h"
#include "privacy/maybeapplydefaults/maybeapplydefaults.h"
#include "privacy/privacycontext/darklaunch.h"
#include "privacy/privacycontextdefaults/accessors.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/privacycontextdefaults/purposes.h"
#include "privacy/setattributesetterlight/setattributesetterlight.h"
#include "privacy/traceprivacycontextdelta/traceprivacycontextdelta.h"

namespace privacy::privacycontext::internal {
namespace {

namespace pcd = privacy::privacycontextdefaults;
using google::protobuf::RepeatedField;
using privacy::context::PrivacyAttributesSetter;
using privacy::context::PrivacyContext;
using privacy::context::PrivacyContextDefaultConfig;
using privacy::context::PrivacyContextDefaultTraceInfo;
using privacy::context::PrivacyContextDeltaTraceInfo;
using Delta = PrivacyContextDeltaTraceInfo;

// Plain ints, because protobuf stores repeated enum fields as RepeatedField<int> and the list
// helpers below work on those.
constexpr int kPurposeUnspecified = ptoken::ProcessingPurpose::PROCESSING_PURPOSE_UNSPECIFIED;
constexpr int kPurposeServiceInfrastructure = ptoken::ProcessingPurpose::PROVISION_OF_SERVICE_INFRASTRUCTURE;
constexpr int kPurposeNothing = ptoken::ProcessingPurpose::PROCESSING_PURPOSE_NOTHING;
constexpr int kPolicyDma52 = ptoken::LogicalPolicy::DMA52;
constexpr int kModeDma52GlobalRampup = ptoken::DMA52_GLOBAL_RAMPUP;

// `front`, then the entries of `field`, later duplicates and the values of `drop` removed.
void PutInFront(RepeatedField<int>& field, const std::vector<int>& front, std::initializer_list<int> drop = {}) {
  // Built aside, since `field` is also a source. With front [3, 1], field [1, 0, 2] and drop {0},
  // the joined list 3, 1, 1, 0, 2 loses its repeat and then the 0, leaving [3, 1, 2]. The drop
  // applies to both sources, so a dropped value in `front` does not get through either.
  RepeatedField<int> merged;
  merged.Add(front.begin(), front.end());
  merged.Add(field.begin(), field.end());
  pcd::DedupKeepingFirst(merged);
  merged.erase(std::remove_if(merged.begin(), merged.end(),
                              [drop](int v) { return std::find(drop.begin(), drop.end(), v) != drop.end(); }),
               merged.end());
  field.Swap(&merged);
}

// Appends `value` unless `field` holds it already.
void AddMissing(RepeatedField<int>& field, int value) {
  // Unlike PutInFront, this leaves the order and any repeats of the existing entries alone.
  if (std::find(field.begin(), field.end(), value) == field.end()) field.Add(value);
}

bool Contains(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// The change records of one pass: on the request's span while tracing is on, else nowhere.
class DefaultsTrace {
 public:
  explicit DefaultsTrace(debug::trace::Span* span) : span_(span) {}
  debug::trace::Span* span() const { return span_; }

  // Without a span `fill` does not run, so it may only fill in the delta; a change to the request
  // made inside it would happen only under tracing.
  void Record(Delta::Action action, const std::function<void(Delta&)>& fill) const {
    if (span_ != nullptr) traceprivacycontextdelta::TraceDelta(span_, action, fill);
  }
  // One delta of `action` per entry, the entry set by `set`.
  void PerEntry(Delta::Action action, const std::vector<int>& entries, void (Delta::*set)(std::int32_t)) const {
    // The setter comes as a member pointer, so purposes, ads purposes and rollout modes can share
    // this loop.
    for (const int entry : entries) Record(action, [&](Delta& delta) { (delta.*set)(entry); });
  }
  // Reports why a default was not used. `existing` is a pointer so that null leaves the product id
  // unset, which differs from a recorded 0.
  void Inactive(PrivacyContextDefaultTraceInfo::InactiveReason reason, const std::int32_t* existing = nullptr) const {
    if (span_ == nullptr) return;
    PrivacyContextDefaultTraceInfo info;
    info.set_inactive_reason(reason);
    if (existing != nullptr) info.set_existing_product_id(*existing);
    span_->Log(31, "", info.DebugString());
  }

 private:
  // Borrowed, and null while tracing is off.
  debug::trace::Span* span_;
};

// An independent snapshot, which stays as it was when the field is rewritten afterwards.
std::vector<int> ListOf(const RepeatedField<int>& field) { return std::vector<int>(field.begin(), field.end()); }

// `first` is taken by value, so the caller's list is not extended. Repeats are kept.
std::vector<int> Concat(std::vector<int> first, const std::vector<int>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

base::rate::Sometimes& PosiFailureLimiter() {
  // Created once on first use, which the language makes thread-safe for a local static, and not
  // destroyed, so threads still running at process exit can use it. One limiter serves the whole
  // process, not each request.
  static auto* limiter = [] {
    auto* sometimes = new base::rate::Sometimes();
    sometimes->Interval = std::chrono::minutes(1);
    return sometimes;
  }();
  return *limiter;
}

void ApplyOriginProductId(PrivacyContext& pc, bool incoming, const DefaultsTrace& trace) {
  ptoken::PRequestContext& request = *pc.mutable_prequest();
  const std::optional<std::int32_t> product_id = pcd::OriginProductID();
  // Only a request that starts here gets the product id. An incoming copy is reported in the same
  // way as a configuration without an id, and that check comes before the one for an existing id.
  if (!product_id || incoming) {
    trace.Inactive(PrivacyContextDefaultTraceInfo::REASON_CONFIG_NO_MATCH);
    return;
  }
  if (request.has_origin_associated_product_id()) {
    const std::int32_t existing = request.origin_associated_product_id();
    trace.Inactive(PrivacyContextDefaultTraceInfo::REASON_EXISTING_ORIGIN_PRODUCT_ID, &existing);
    return;
  }
  request.set_origin_associated_product_id(*product_id);
  (void)setattributesetterlight::SetProductIDAttributeSetter(&pc);
  trace.Record(Delta::DEFAULT_ORIGIN_PRODUCT_ID, [&](Delta& delta) { delta.set_product_id(*product_id); });
}

void ApplyProcessingPurposes(PrivacyContext& pc, const maybeapplydefaults::OutgoingPrivacyContextState& state,
                             bool diagnostics, const DefaultsTrace& trace) {
  ptoken::PRequestContext& request = *pc.mutable_prequest();
  // PROCESSING_PURPOSE_NOTHING as the sole entry opts out of the defaults: the marker is removed
  // and nothing is put in its place. Next to other purposes it does not opt out, and the merge
  // below drops it: [NOTHING, A] with the default D becomes [D, A].
  if (request.processing_purpose_size() == 1 && request.processing_purpose(0) == kPurposeNothing) {
    request.clear_processing_purpose();
    trace.Record(Delta::SKIP_DEFAULT_PROCESSING_PURPOSE, [](Delta& delta) { delta.set_processing_purpose(kPurposeNothing); });
    return;
  }
  const std::vector<int> defaults = pcd::ProcessingPurpose();
  // Ends the step before the mapped values are looked up, so those take effect only together with
  // default purposes.
  if (defaults.empty()) return;
  // Taken before the merge, because afterwards the field no longer tells the request's own
  // purposes from the defaults.
  const std::vector<int> present = ListOf(request.processing_purpose());
  PutInFront(*request.mutable_processing_purpose(), defaults, {kPurposeUnspecified, kPurposeNothing});
  std::optional<ptoken::SemanticPurpose> mapped_semantic_purpose;
  std::optional<bool> mapped_lma;
  std::optional<bool> mapped_infra;
  // An empty optional means either that the request had its own value before the pass or that the
  // purposes map to none; in both cases the field is left alone below. The test uses the early
  // record, not the current request.
  if (!state.SemanticPurposeWasSet) mapped_semantic_purpose = pcd::ProcessingPurposeMappedSemanticPurpose();
  if (!state.LmaWasSet) mapped_lma = pcd::IsMappedLimitedManualAccess();
  if (!state.HwnxInfraWasSet) mapped_infra = pcd::IsMappedHwnxInfra();

  // True only when the defaults newly bring in the infrastructure purpose. If the request already
  // had it, the POSI setter is left as it is.
  if (!Contains(present, kPurposeServiceInfrastructure) && Contains(defaults, kPurposeServiceInfrastructure)) {
    const base::Error error = setattributesetterlight::SetPosiSetter(&pc);
    if (error && diagnostics) {
      // A failure does not stop the pass. The line is logged only with diagnostics on, and through
      // the shared limiter, so a failure repeated on each request does not flood the log.
      PosiFailureLimiter().Do([&] { base::log::Infof("failed to set POSI setter: %v", error); });
    }
  }

  const std::vector<privacy::context::ApprovedAttribute> approved = pcd::ApprovedProcessingPurpose();
  // This choice affects only the change records; the purposes themselves were merged above.
  if (!approved.empty()) {
    // The approval documents of this schema are texts of no known kind, so no approval id is
    // recorded.
    for (const privacy::context::ApprovedAttribute& attribute : approved) {
      trace.Record(Delta::DEFAULT_PROCESSING_PURPOSE, [&](Delta& delta) {
        // An attribute that holds something other than a purpose is recorded with 0.
        delta.set_processing_purpose(attribute.has_processing_purpose() ? attribute.processing_purpose() : 0);
        if (mapped_semantic_purpose) delta.set_injected_semantic_purpose(*mapped_semantic_purpose);
        if (mapped_lma) delta.set_injected_limited_manual_access(*mapped_lma);
        if (mapped_infra) delta.set_injected_halvane_cloud_platform_infrastructure(*mapped_infra);
      });
    }
  } else {
    // Covers the request's own entries too, without removing repeats: defaults [5] and present [5,
    // 8] give three records, for 5, 5 and 8.
    trace.PerEntry(Delta::DEFAULT_PROCESSING_PURPOSE, Concat(defaults, present), &Delta::set_processing_purpose);
  }

  // May be provisional: ApplySemanticPurpose runs later with the same early record, so a semantic
  // purpose named directly in the configuration replaces this mapped one.
  if (mapped_semantic_purpose) {
    request.set_semantic_purpose(*mapped_semantic_purpose);
    (void)setattributesetterlight::SetSemanticPurposeAttributeSetter(&pc);
  }
  // Only a mapped true is written. A mapped false appears in the change record but leaves the bit
  // as it is.
  if (mapped_lma.value_or(false)) {
    bitfieldprequestcontext::SetBitfieldValue(&request, privacy::context::IS_LIMITED_MANUAL_ACCESS, true);
  }
  if (mapped_infra.value_or(false)) {
    bitfieldprequestcontext::SetBitfieldValue(&request, privacy::context::IS_HALVANE_CLOUD_PLATFORM_INFRA, true);
  }
}

void ApplyCrossUse(ptoken::PRequestContext& request, const DefaultsTrace& trace) {
  // The field has three states. An explicit false opts out and is cleared, an explicit true stays,
  // and an unset field takes the default. The else keeps a field cleared here from being set to
  // true in the same pass.
  if (request.has_dma52_cross_use_offered_together() && !request.dma52_cross_use_offered_together()) {
    request.clear_dma52_cross_use_offered_together();
    trace.Record(Delta::SKIP_DEFAULT_DMA52_CROSS_USE_OFFERED_TOGETHER,
                [](Delta& delta) { delta.set_dma52_cross_use_offered_together(false); });
  } else if (pcd::Dma52CrossUseOfferedTogether() && !request.has_dma52_cross_use_offered_together()) {
    request.set_dma52_cross_use_offered_together(true);
    trace.Record(Delta::DEFAULT_DMA52_CROSS_USE_OFFERED_TOGETHER,
                [](Delta& delta) { delta.set_dma52_cross_use_offered_together(true); });
  }
}

void ApplyAdsPurposes(ptoken::PRequestContext& request, const DefaultsTrace& trace) {
  // The same opt-out as for processing purposes, with DATA_USAGE_NONE as the marker; in a longer
  // list the merge below removes it.
  if (request.ads_processing_purpose_size() == 1 && request.ads_processing_purpose(0) == ptoken::DATA_USAGE_NONE) {
    request.clear_ads_processing_purpose();
    trace.Record(Delta::SKIP_DEFAULT_ADS_PROCESSING_PURPOSE, [](Delta& delta) { delta.set_ads_processing_purpose(0); });
    return;
  }
  const std::vector<int> defaults = pcd::AdsProcessingPurpose();
  if (defaults.empty()) return;
  // Copied before the merge, so that the records can list the defaults first and then what the
  // request brought.
  const std::vector<int> present = ListOf(request.ads_processing_purpose());
  PutInFront(*request.mutable_ads_processing_purpose(), defaults, {ptoken::DATA_USAGE_NONE});
  trace.PerEntry(Delta::DEFAULT_ADS_PROCESSING_PURPOSE, Concat(defaults, present), &Delta::set_ads_processing_purpose);
}

void ApplyPolicies(ptoken::PRequestContext& request, const PrivacyContextDefaultConfig& config, bool incoming,
                   const DefaultsTrace& trace) {
  std::vector<int> modes = pcd::RequestPolicyRolloutEnforcementMode();
  // The modes named in the configuration join those of the accessor, and either source alone is
  // enough to enter the branch below.
  modes.insert(modes.end(), config.brakvel_added_modes().begin(), config.brakvel_added_modes().end());
  if (!modes.empty()) {
    PutInFront(*request.mutable_request_policy_rollout_enforcement_mode(), modes);
    trace.PerEntry(Delta::DEFAULT_REQUEST_POLICY_ROLLOUT_ENFORCEMENT_MODE, modes,
                   &Delta::set_request_policy_rollout_enforcement_mode);
    // Enforcement policies are added only along with rollout modes; without a mode this list stays
    // as it arrived.
    PutInFront(*request.mutable_request_policy_enforcement(), pcd::RequestPolicyEnforcement());
  }

  for (const int policy : pcd::PafEnforcedReturnPolicies()) {
    AddMissing(*request.mutable_paf_enforced_return_policies(), policy);
    // DMA52 goes into both return-policy lists, and the record below names it twice to match.
    // Other policies go only into the post-access filtering list.
    if (policy == kPolicyDma52) AddMissing(*request.mutable_poe_enforced_return_policies(), kPolicyDma52);
    trace.Record(Delta::DEFAULT_POST_ACCESS_FILTERING, [policy](Delta& delta) {
      delta.set_post_access_filtering_policy(policy);
      if (policy == kPolicyDma52) delta.set_promise_of_enforcement_return_policy(kPolicyDma52);
    });
  }

  const std::vector<int> rampup = pcd::RequestPolicyGlobalRampup();
  // Ramp-up modes are not added to incoming copies. Coming after the merge above, they end up in
  // front: a request with [1], modes [2] and ramp-up [3] becomes [2, 1] and then [3, 2, 1].
  if (!rampup.empty() && !incoming) {
    PutInFront(*request.mutable_request_policy_rollout_enforcement_mode(), rampup);
    trace.PerEntry(Delta::DEFAULT_REQUEST_POLICY_ROLLOUT_ENFORCEMENT_MODE, rampup,
                   &Delta::set_request_policy_rollout_enforcement_mode);
  }

  const std::vector<privacy::context::PolicyBreakglass> breakglass = pcd::PolicyBreakglass();
  for (const privacy::context::PolicyBreakglass& entry : breakglass) {
    // Appended without a check for repeats, which are removed once after the loop. The
    // still-evaluated list receives only the entries marked as evaluated.
    request.add_policies_breakglass(entry.policy());
    if (entry.evaluated()) request.add_policies_breakglass_still_evaluated(entry.policy());
    trace.Record(Delta::DEFAULT_POLICY_BREAKGLASS, [&](Delta& delta) { delta.set_policies_breakglass(entry.policy()); });
  }
  // Without breakglass defaults, lists that arrived with repeats are passed on unchanged.
  if (!breakglass.empty()) {
    pcd::DedupKeepingFirst(*request.mutable_policies_breakglass());
    pcd::DedupKeepingFirst(*request.mutable_policies_breakglass_still_evaluated());
  }
}

void ApplyRequestFlags(PrivacyContext& pc, const PrivacyContextDefaultConfig& config) {
  ptoken::PRequestContext& request = *pc.mutable_prequest();
  // 0 stands for no configured location. Any other value replaces the one in the request, even if
  // that was set.
  if (const auto location = pcd::OriginLogicalCloudLocation(); location != 0) {
    request.set_origin_logical_cloud_location(location);
  }
  // This flag and the boolean ones below can only be switched on here: a false in the
  // configuration leaves the request's value in place.
  if (config.allow_enforcement_without_consent()) {
    bitfieldprequestcontext::SetBitfieldValue(&request, privacy::context::ALLOW_ENFORCEMENT_WITHOUT_CONSENT, true);
  }
  if (config.request_policy_dma52_global_rampup_override()) {
    AddMissing(*request.mutable_request_policy_rollout_enforcement_mode(), kModeDma52GlobalRampup);
  }
  // Runs after ApplyPolicies, so these policies are placed ahead of a DMA52 entry added there.
  if (const std::vector<int> poe = pcd::PoeEnforcedReturnPolicies(); !poe.empty()) {
    PutInFront(*request.mutable_poe_enforced_return_policies(), poe);
  }
  if (config.origin_is_end_user()) request.set_origin_is_end_user(true);
  if (config.ordavel_guest_mode_enabled()) request.set_ordavel_guest_mode_enabled(true);
  if (config.tobrix_autoplay_embedded_playback()) request.set_tobrix_autoplay_embedded_playback(true);
  if (const auto player = pcd::TobrixPrivacyEnhancedPlayerType()) request.set_tobrix_privacy_enhanced_player_type(*player);
  const auto& markers = pc.pc_internal().in_process_metadata();
  // The default gives way when the marker says that the value was modified within this process.
  if (pcd::ConsentForSensitiveDataCrossUseOfferedTogether().value_or(false) &&
      std::find(markers.begin(), markers.end(), privacy::context::IN_PROCESS_METADATA_CSD_CUOT_MODIFIED) == markers.end()) {
    // Sets the lowest bit and keeps the others, so 6 becomes 7.
    request.set_cuot_policies_bitset(request.cuot_policies_bitset() | 1u);
  }
}

void ApplySemanticPurpose(PrivacyContext& pc, const PrivacyContextDefaultConfig& config,
                          const maybeapplydefaults::OutgoingPrivacyContextState& state, const DefaultsTrace& trace) {
  // Goes by the record from before the pass, so a purpose mapped from the default processing
  // purposes does not count as set and can be replaced here.
  if (state.SemanticPurposeWasSet || !config.has_semantic_purpose()) return;
  const std::optional<ptoken::SemanticPurpose> purpose = pcd::SemanticPurpose();
  if (!purpose || *purpose == ptoken::SEMANTIC_PURPOSE_UNSPECIFIED) return;
  ptoken::PRequestContext& request = *pc.mutable_prequest();
  // Recorded before the assignment, while the request still holds the previous purpose. That may
  // be the one mapped by ApplyProcessingPurposes.
  trace.Record(Delta::DEFAULT_SEMANTIC_PURPOSE, [&](Delta& delta) {
    delta.set_new_semantic_purpose(*purpose);
    if (request.has_semantic_purpose()) delta.set_prev_semantic_purpose(request.semantic_purpose());
    for (const int deferred : config.deferred_semantic_purposes()) delta.add_deferred_semantic_purposes(deferred);
  });
  // The deferred purposes go with the new purpose: the configuration's list replaces the request's
  // list entirely, even when it is empty.
  request.set_semantic_purpose(*purpose);
  (void)setattributesetterlight::SetSemanticPurposeAttributeSetter(&pc);
  *request.mutable_deferred_semantic_purposes() = config.deferred_semantic_purposes();
  // The presence check matters because the mutable accessors would otherwise create an empty
  // evaluation. A dark-launch verdict that was there before the pass is kept.
  if (!state.DarkLaunchSemanticPurposeWasSet && pc.pc_internal().has_dark_launch_evaluation()) {
    pc.mutable_pc_internal()->mutable_dark_launch_evaluation()->clear_dl_semantic_purpose();
  }
}

void ApplyExecutionId(ptoken::PRequestContext& request, const PrivacyContextDefaultConfig& config, bool incoming,
                      const DefaultsTrace& trace) {
  const auto [run_uid, has_run_uid] = pcd::OstrelRunUID();
  // Reading through the const accessor creates nothing; an absent setter reads as
  // EXECUTION_ID_NOT_SET.
  const auto setter_case = request.privacy_attributes_setter().execution_id_case();
  // A request that starts here takes this process's run uid unless it has a custom id. A run uid
  // already present stays, even if it differs.
  if (has_run_uid && !incoming && setter_case != PrivacyAttributesSetter::kCustomExecutionId) {
    PrivacyAttributesSetter& setter = *request.mutable_privacy_attributes_setter();
    if (setter_case != PrivacyAttributesSetter::kOstrelRunUid) {
      setter.set_ostrel_run_uid(run_uid);
      // The init-capture is needed because run_uid is a structured binding, which lambdas cannot
      // capture directly before C++20.
      trace.Record(Delta::SET_OSTREL_RUN_UID, [uid = run_uid](Delta& delta) { delta.set_ostrel_run_uid(uid); });
    }
  } else if (incoming && setter_case == PrivacyAttributesSetter::kOstrelRunUid &&
             request.privacy_attributes_setter().ostrel_run_uid() != (has_run_uid ? run_uid : 0)) {
    // Saved for the record, since the next line erases it. Only a foreign uid gets here: with 12
    // arriving and 7 as this process's own, 12 is removed, while an arriving 7 stays. A process
    // without a uid compares with 0.
    const std::int64_t removed = request.privacy_attributes_setter().ostrel_run_uid();
    request.mutable_privacy_attributes_setter()->clear_execution_id();
    trace.Record(Delta::CLEAR_OSTREL_RUN_UID, [removed](Delta& delta) { delta.set_ostrel_run_uid(removed); });
  }
  if (config.has_custom_execution_id()) {
    PrivacyAttributesSetter& setter = *request.mutable_privacy_attributes_setter();
    // The case is read again because the branches above may have set or cleared the id. A custom
    // id fills only an empty place, which includes one just emptied on an incoming copy.
    if (setter.execution_id_case() == PrivacyAttributesSetter::EXECUTION_ID_NOT_SET) {
      setter.set_custom_execution_id(config.custom_execution_id());
    }
  }
}

}  // namespace

// An early return leaves `copy` and `status` as they came in. A completed pass leaves a context in
// `copy` and sets `status` to OK, whatever it held before.
void MaybeApplyDefaultsInternal(const base::ContextPtr& ctx, std::optional<PrivacyContext>& copy,
                                base::status::Status& status, bool diagnostics) {
  debug::trace::Span* span = diagnostics ? debug::trace::SpanFromContext(ctx) : nullptr;
  const DefaultsTrace trace(debug::trace::TracingEnabled(span) ? span : nullptr);
  // Determined before a missing copy is created, so a newly made one counts as starting here.
  const bool incoming = copy && copy->has_id();
  // Must be taken before the first change; otherwise later steps would mistake defaults for values
  // set by the request.
  maybeapplydefaults::OutgoingPrivacyContextState state =
      maybeapplydefaults::NewOutgoingPrivacyContextState(copy ? &*copy : nullptr);
  // One configuration for the pass; the accessors read the same published one unless a new
  // one is published meanwhile.
  const PrivacyContextDefaultConfig& config = *pcd::DefaultConfig();
  // A configuration without a source counts as absent, even if it holds other fields.
  if (!pcd::EnableDefaultConfigurationOption()->Load() || !config.has_source()) {
    trace.Inactive(PrivacyContextDefaultTraceInfo::REASON_CONFIG_DISABLED_OR_ABSENT);
    return;
  }
  // Created only once defaults are known to apply, so a disabled configuration does not turn a
  // missing context into an empty one.
  if (!copy) copy.emplace();
  // The record may have been made from a null pointer, so it is pointed at the copy that now
  // exists. Its was-set flags still describe the time before.
  state.PC = &*copy;
  PrivacyContext& pc = *copy;
  ptoken::PRequestContext& request = *pc.mutable_prequest();

  if (const std::optional<std::uint32_t> pipeline = pcd::SourcePipelineHoklHash()) {
    // Clears the whole setter message, so it has to precede the steps that write into it, such as
    // ApplyExecutionId.
    request.clear_privacy_attributes_setter();
    request.mutable_privacy_attributes_setter()->set_source_pipeline_hokl(*pipeline);
  }
  ApplyOriginProductId(pc, incoming, trace);
  // A configured 0 is treated like no type, and a type already in the request is kept, even an
  // explicit 0.
  if (const auto type = pcd::Dma52ProcessingType(); type && *type != 0 && !request.has_dma52_processing_type()) {
    request.set_dma52_processing_type(*type);
    trace.Record(Delta::DEFAULT_DMA52_PROCESSING_TYPE, [t = *type](Delta& delta) { delta.set_dma52_processing_type(t); });
  }
  ApplyProcessingPurposes(pc, state, diagnostics, trace);
  ApplyCrossUse(request, trace);
  ApplyAdsPurposes(request, trace);
  ApplyPolicies(request, config, incoming, trace);
  ApplyRequestFlags(pc, config);
  maybeapplydefaults::MaybeApplyDefaultBitfield(ctx, &pc, state);
  // Has to follow ApplyProcessingPurposes, so that the purpose named in the configuration wins
  // over the mapped one.
  ApplySemanticPurpose(pc, config, state, trace);
  ApplyExecutionId(request, config, incoming, trace);
  MaybeApplyDarkLaunchDefaults(pc, state, trace.span(), diagnostics);
  status = base::status::Status();
}

}  // namespace privacy::privacycontext::internal
