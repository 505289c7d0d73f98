/*
 * Records in the context's dark-launch evaluation what the configured dark-launch defaults would
 * set, and leaves the context's other fields alone. For each default, in configuration order, an
 * earlier decision for its id is reused or a new one is drawn; if it applies, the appliers write
 * their verdicts from the default and the read-only state. The id is then appended either way.
 * Applied positions refer to append order until the final pass sorts the ids and rewrites them.
 * The sampler is process-wide and guarded by a mutex.
 */
#include "privacy/privacycontext/darklaunch.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/rand/rand.h"
#include "privacy/configurationregistry/configurationregistry.h"
#include "privacy/internal/invalid_positions.h"
#include "privacy/privacycontextdefaults/accessors.h"
#include "privacy/privacycontextdefaults/holders.h"
#include "privacy/privacycontextdefaults/options.h"
#include "privacy/semanticpurposemap/semanticpurposemap.h"
#include "privacy/traceprivacycontextdelta/traceprivacycontextdelta.h"

namespace privacy::privacycontext::internal {
namespace {

using maybeapplydefaults::OutgoingPrivacyContextState;
using privacy::context::DarkLaunchDefault;
using privacy::context::DarkLaunchEvaluation;
using privacy::context::PrivacyContext;
using privacy::context::PrivacyContextDeltaTraceInfo;

struct Sampler {
  std::mutex mu;
  std::function<bool()> decide = [] { return base::rand::Float64() < 0.5; };  // guarded by mu
};

// Allocated once and never destroyed, so it stays usable by code that runs during program exit.
Sampler& DarkLaunchSampler() {
  static auto* sampler = new Sampler();
  return *sampler;
}

bool Sample() {
  std::function<bool()> decide;
  {
    std::lock_guard lock(DarkLaunchSampler().mu);
    // Copied under the lock and called after it is released, so a slow sampler does not hold up
    // other threads, and one that replaces the sampler does not deadlock.
    decide = DarkLaunchSampler().decide;
  }
  return decide();
}

// One default's evaluation id, its change records' span and whether INFO lines are on.
struct DarkLaunchRun {
  std::int64_t evaluation_id;
  debug::trace::Span* span;
  bool diagnostics;

  // `fill` sets the fields specific to the action; without a span it is not called.
  void Trace(PrivacyContextDeltaTraceInfo::Action action,
             const std::function<void(PrivacyContextDeltaTraceInfo&)>& fill) const {
    if (span == nullptr) return;
    traceprivacycontextdelta::TraceDelta(span, action, [&](PrivacyContextDeltaTraceInfo& delta) {
      fill(delta);
      // Set after `fill`, so these two values hold whatever `fill` wrote.
      delta.set_evaluation_id(evaluation_id);
      delta.set_dark_launch_evaluation_applied(true);
    });
  }
};

// Positions outside the id list are skipped here; they are reported once for the evaluation
// (ReportInvalidAppliedPositions).
bool IsEvaluationIDApplied(const DarkLaunchEvaluation& evaluation, std::int64_t id) {
  const int ids = evaluation.evaluation_ids_size();
  for (const int index : evaluation.applied_evaluation_idxs()) {
    if (index >= 0 && index < ids && evaluation.evaluation_ids(index) == id) return true;
  }
  return false;
}

// One INFO line for all the invalid applied positions the evaluation arrived with.
void ReportInvalidAppliedPositions(const PrivacyContext& copy) {
  // Checking presence first avoids creating an empty evaluation just to report on it.
  if (!copy.has_pc_internal() || !copy.pc_internal().has_dark_launch_evaluation()) return;
  const DarkLaunchEvaluation& evaluation = copy.pc_internal().dark_launch_evaluation();
  const int ids = evaluation.evaluation_ids_size();
  const privacy::internal::InvalidPositions invalid =
      privacy::internal::FindInvalidPositions(evaluation.applied_evaluation_idxs(), ids);
  if (invalid.count == 0) return;
  // The first invalid position is printed in both comparisons, so the line fits either kind of
  // fault: position 5 with 2 ids reads "5 >= 2 || 5 < 0".
  base::log::Infof("Skipping invalid applied_evaluation_idxs: %d >= %d || %d < 0%s", invalid.first, ids,
                   invalid.first, privacy::internal::MoreInvalidPositions(invalid));
}

// Defaults that share an evaluation id share one decision, because HandleDarkLaunchDefault appends
// the id after each decision and the next default finds it here.
bool ShouldApplyDarkLaunchDefault(const DarkLaunchEvaluation& evaluation, std::int64_t id) {
  // Decisions that arrived from upstream, or were taken earlier in this pass, stand.
  if (IsEvaluationIDApplied(evaluation, id)) return true;
  // An id that is listed but not applied was declined. With ids [4, 7] and applied position 0, id
  // 4 applies, 7 does not, and 9 goes on to the draw.
  if (std::find(evaluation.evaluation_ids().begin(), evaluation.evaluation_ids().end(), id) !=
      evaluation.evaluation_ids().end()) {
    return false;
  }
  // An id unknown to the registry is declined without a draw; the caller still lists it.
  if (!configurationregistry::GetDarklaunchConfiguration(id)) return false;
  return Sample();
}

// Returns whether it wrote to the evaluation. The state stays fixed during the pass, so when
// several applied defaults carry a product id, the last one's value remains.
bool ApplyProductId(const DarkLaunchDefault& d, DarkLaunchEvaluation& evaluation,
                    const OutgoingPrivacyContextState& state, const DarkLaunchRun& run) {
  if (d.has_default_product_id()) {
    if (state.DarkLaunchOriginAssociatedProductIDWasSet) return false;
    evaluation.set_origin_associated_product_id(d.default_product_id());
    run.Trace(PrivacyContextDeltaTraceInfo::DEFAULT_ORIGIN_PRODUCT_ID,
              [&](PrivacyContextDeltaTraceInfo& delta) { delta.set_product_id(d.default_product_id()); });
    return true;
  }
  // The other choice of the one-of carries no id of its own and records the one from the state;
  // when the state has none, the evaluation stays as it is.
  if (!state.HadProdOriginAssociatedProductID) return false;
  evaluation.set_origin_associated_product_id(state.PreviousProdOriginAssociatedProductID);
  return true;
}

// Records the state's previous purposes followed by the default's, then derives a semantic purpose
// and two flags from the default's purposes alone.
bool ApplyProcessingPurpose(const DarkLaunchDefault& d, DarkLaunchEvaluation& evaluation,
                            const OutgoingPrivacyContextState& state, const DarkLaunchRun& run) {
  if (state.DarkLaunchProcessingPurposeCleared) return false;
  auto* purposes = evaluation.mutable_processing_purpose()->mutable_processing_purpose();
  purposes->Add(state.PreviousProcessingPurposes.begin(), state.PreviousProcessingPurposes.end());
  // From here on each return is true, because the mutable access above has already put a purposes
  // verdict in place, even if its list is empty.
  if (!d.has_processing_purpose_wrapper()) return true;
  const auto& defaults = d.processing_purpose_wrapper().processing_purpose();
  if (defaults.empty()) return true;
  purposes->Add(defaults.begin(), defaults.end());
  // The change record names only the first default purpose: for [3, 1] it carries 3.
  run.Trace(PrivacyContextDeltaTraceInfo::DEFAULT_PROCESSING_PURPOSE,
            [&](PrivacyContextDeltaTraceInfo& delta) { delta.set_processing_purpose(defaults[0]); });
  // Only the derived values are skipped here; the purposes recorded above stay.
  if (state.DarkLaunchSemanticPurposeWasSet) return true;
  // The mapper sorts its list: it gets a copy, since the configuration is shared and fixed.
  std::vector<int> mapped_from(defaults.begin(), defaults.end());
  const semanticpurposemap::MappedPurposes mapped = semanticpurposemap::MapToSemanticPurpose(mapped_from);
  // An unspecified mapping is not recorded, so it cannot replace a semantic purpose already in the
  // evaluation.
  if (mapped.purpose && mapped.purpose->ppv2 != ptoken::SEMANTIC_PURPOSE_UNSPECIFIED) {
    evaluation.set_semantic_purpose(mapped.purpose->ppv2);
  }
  if (mapped.limited_manual_access && !state.LmaWasSet) evaluation.set_limited_manual_access(true);
  if (mapped.cloud_infrastructure && !state.HwnxInfraWasSet) evaluation.set_cloud_processing_infrastructure(true);
  return true;
}

bool ApplySemanticPurpose(const DarkLaunchDefault& d, DarkLaunchEvaluation& evaluation,
                          const OutgoingPrivacyContextState& state, const DarkLaunchRun& run) {
  if (state.DarkLaunchSemanticPurposeWasSet) return false;
  if (d.has_semantic_purpose()) {
    evaluation.set_semantic_purpose(d.semantic_purpose());
    run.Trace(PrivacyContextDeltaTraceInfo::DEFAULT_SEMANTIC_PURPOSE,
              [&](PrivacyContextDeltaTraceInfo& delta) { delta.set_new_semantic_purpose(d.semantic_purpose()); });
  } else if (state.PreviousSemanticPurpose != 0) {
    // Without a purpose in the default, the state's previous one is recorded, and 0 counts as
    // none. Only a purpose taken from the default is traced.
    evaluation.set_semantic_purpose(static_cast<ptoken::SemanticPurpose>(state.PreviousSemanticPurpose));
  } else {
    // Records an explicit clear, so the verdict differs from an evaluation that says nothing about
    // the semantic purpose.
    evaluation.mutable_clear_semantic_purpose();
  }
  return true;
}

bool ApplyCrossUse(const DarkLaunchDefault& d, DarkLaunchEvaluation& evaluation,
                   const OutgoingPrivacyContextState& state) {
  if (state.DarkLaunchDma52CrossUseOfferedTogetherWasSet) return false;
  // A dark-launched cross-use default records true whatever value it carries.
  if (d.has_dma52_cross_use_offered_together() || state.OutgoingProdDma52CrossUseOfferedTogether) {
    evaluation.set_dma52_cross_use_offered_together(true);
  } else {
    // Clearing also counts as a change for the caller.
    evaluation.clear_dl_dma52_cross_use_offered_together();
  }
  return true;
}

// Runs the applier of each one-of that `d` sets; true when any changed the evaluation.
bool ApplyDarkLaunchDefault(const DarkLaunchDefault& d, DarkLaunchEvaluation& evaluation,
                            const OutgoingPrivacyContextState& state, const DarkLaunchRun& run) {
  bool changed = false;
  if (d.dark_launch_product_id_case() != DarkLaunchDefault::DARK_LAUNCH_PRODUCT_ID_NOT_SET) {
    // The applier stands left of the || so that it runs even when an earlier one has already
    // reported a change.
    changed = ApplyProductId(d, evaluation, state, run) || changed;
  }
  if (d.dark_launch_processing_purpose_case() != DarkLaunchDefault::DARK_LAUNCH_PROCESSING_PURPOSE_NOT_SET) {
    changed = ApplyProcessingPurpose(d, evaluation, state, run) || changed;
  }
  if (d.dark_launch_semantic_purpose_case() != DarkLaunchDefault::DARK_LAUNCH_SEMANTIC_PURPOSE_NOT_SET) {
    // Runs after the processing purposes, so a semantic purpose that the default names replaces
    // one mapped from them.
    changed = ApplySemanticPurpose(d, evaluation, state, run) || changed;
  }
  if (d.dark_launch_dma52_cross_use_offered_together_case() !=
      DarkLaunchDefault::DARK_LAUNCH_DMA52_CROSS_USE_OFFERED_TOGETHER_NOT_SET) {
    changed = ApplyCrossUse(d, evaluation, state) || changed;
  }
  return changed;
}

void HandleDarkLaunchDefault(const DarkLaunchDefault& d, PrivacyContext& copy, const OutgoingPrivacyContextState& state,
                             debug::trace::Span* span, bool diagnostics) {
  // The mutable access creates the evaluation when absent, so a declined default still leaves its
  // id on record.
  DarkLaunchEvaluation& evaluation = *copy.mutable_pc_internal()->mutable_dark_launch_evaluation();
  const DarkLaunchRun run{d.evaluation_id(), span, diagnostics};
  if (ShouldApplyDarkLaunchDefault(evaluation, run.evaluation_id)) {
    const bool changed = ApplyDarkLaunchDefault(d, evaluation, state, run);
    // The current size is the position the id gets when it is appended below: with ids [2, 4] this
    // adds 2. Appending the id first would make the position one too high.
    evaluation.add_applied_evaluation_idxs(evaluation.evaluation_ids_size());
    if (!changed && diagnostics) {
      base::log::Infof(
          "Dark launch default was applied to the PrivacyContext but no change was made. This is likely due to an "
          "in-process metadata bit being set.");
    }
  }
  evaluation.add_evaluation_ids(run.evaluation_id);
}

// Sorts the evaluation ids without repeats and points the applied positions at the applied ids.
void NormaliseEvaluation(DarkLaunchEvaluation& evaluation) {
  // Applied ids are collected by value first, since sorting moves them and the old positions lose
  // their meaning. Ids [9, 4, 9] with applied position 2 become [4, 9] with position 1; a repeated
  // id counts as applied if one of its entries was.
  std::set<std::int64_t> applied;
  for (const int index : evaluation.applied_evaluation_idxs()) {
    if (index >= 0 && index < evaluation.evaluation_ids_size()) applied.insert(evaluation.evaluation_ids(index));
  }
  auto* ids = evaluation.mutable_evaluation_ids();
  std::sort(ids->begin(), ids->end());
  ids->Truncate(static_cast<int>(std::unique(ids->begin(), ids->end()) - ids->begin()));
  evaluation.clear_applied_evaluation_idxs();
  for (int i = 0; i < ids->size(); ++i) {
    if (applied.contains(ids->Get(i))) evaluation.add_applied_evaluation_idxs(i);
  }
}

// With no default of its own for the purposes, an arriving purpose verdict takes the defaults.
void AddDefaultPurposesToArrivingVerdict(PrivacyContext& copy) {
  if (!copy.has_pc_internal() || !copy.pc_internal().has_dark_launch_evaluation()) return;
  DarkLaunchEvaluation& evaluation = *copy.mutable_pc_internal()->mutable_dark_launch_evaluation();
  // Only a verdict that is already there is extended; a context without one gets none from here.
  if (!evaluation.has_processing_purpose() && !evaluation.has_clear_processing_purpose()) return;
  const std::vector<int> defaults = privacycontextdefaults::ProcessingPurpose();
  if (defaults.empty()) return;
  auto* purposes = evaluation.mutable_processing_purpose()->mutable_processing_purpose();
  purposes->Add(defaults.begin(), defaults.end());
  // Sorting first lets unique remove all repeats: arriving [3] with defaults [1, 3] becomes [3, 1,
  // 3], then [1, 3].
  std::sort(purposes->begin(), purposes->end());
  purposes->Truncate(static_cast<int>(std::unique(purposes->begin(), purposes->end()) - purposes->begin()));
}

}  // namespace

bool MaybeApplyDarkLaunchDefaults(PrivacyContext& copy, const OutgoingPrivacyContextState& state,
                                  debug::trace::Span* span, bool diagnostics) {
  if (!privacycontextdefaults::EnableDarkLaunchDefaultsOption()->Load()) return false;
  const auto& defaults = privacycontextdefaults::DefaultConfig()->dark_launch_defaults();
  // Must come before the loop, which appends ids and so changes the range that the arriving
  // positions are checked against.
  if (diagnostics && !defaults.empty()) ReportInvalidAppliedPositions(copy);
  bool sets_processing_purpose = false;
  for (const DarkLaunchDefault& d : defaults) {
    // Counts a default that is configured for the purposes even if its decision is to decline, so
    // a declined default also keeps the ordinary purposes out of the verdict.
    sets_processing_purpose = sets_processing_purpose ||
                              d.dark_launch_processing_purpose_case() != DarkLaunchDefault::DARK_LAUNCH_PROCESSING_PURPOSE_NOT_SET;
    HandleDarkLaunchDefault(d, copy, state, span, diagnostics);
  }
  if (!sets_processing_purpose) AddDefaultPurposesToArrivingVerdict(copy);
  // With no dark-launch defaults there are no new ids to sort, and the internal part is not
  // created just for that.
  if (defaults.empty()) return false;
  NormaliseEvaluation(*copy.mutable_pc_internal()->mutable_dark_launch_evaluation());
  return true;
}

std::function<void()> SetDarkLaunchSamplerForTest(std::function<bool()> sampler) {
  std::lock_guard lock(DarkLaunchSampler().mu);
  std::function<bool()> previous = std::exchange(DarkLaunchSampler().decide, std::move(sampler));
  // The returned function puts the earlier sampler back. Nested replacements have to be undone in
  // reverse order, or an outdated sampler is left in place.
  return [previous = std::move(previous)] {
    std::lock_guard lock(DarkLaunchSampler().mu);
    DarkLaunchSampler().decide = previous;
  };
}

}  // namespace privacy::privacycontext::internal
