/*
 * Folds a source evaluation into a target in place, attribute by attribute. Each attribute is a
 * oneof, and its handler switches on the source's case alone, so the target's earlier verdict has
 * no say in the outcome. Setting a oneof member drops the member held before, which is how a value
 * displaces a marker and a marker a value. Ids come last and differ in kind: applied positions
 * point into one particular list, so they are turned into ids, the lists are united, and the
 * positions are worked out anew.
 */
#include "privacy/darklaunchevaluationmerge/darklaunchevaluationmerge.h"

#include <cstdint>
#include <set>

#include "base/log/log.h"
#include "privacy/darklaunchevaluationmerge/options.h"
#include "privacy/internal/invalid_positions.h"
#include "privacy/internal/sorted_union.h"

namespace privacy::darklaunchevaluationmerge {
namespace {

using E = DarkLaunchEvaluation;

void HandleSemanticPurpose(const E& source, E& target) {
  switch (source.dl_semantic_purpose_case()) {
    case E::kSemanticPurpose: target.set_semantic_purpose(source.semantic_purpose()); break;
    // The clear marker is a verdict of its own and stays in the target. The mutable call alone
    // selects it; its message needs no content.
    case E::kClearSemanticPurpose: target.mutable_clear_semantic_purpose(); break;
    // Empties the oneof, so the remove marker is used up here and not stored: the target is left
    // with no verdict.
    case E::kRemoveSemanticPurpose: target.clear_dl_semantic_purpose(); break;
    case E::DL_SEMANTIC_PURPOSE_NOT_SET: break;
  }
}

void HandleProcessingPurpose(const E& source, E& target) {
  switch (source.dl_processing_purpose_case()) {
    // Assigns the whole wrapper, so the target's list of purposes is replaced and not appended to.
    case E::kProcessingPurpose: *target.mutable_processing_purpose() = source.processing_purpose(); break;
    case E::kClearProcessingPurpose: target.mutable_clear_processing_purpose(); break;
    case E::kRemoveProcessingPurpose: target.clear_dl_processing_purpose(); break;
    case E::DL_PROCESSING_PURPOSE_NOT_SET: break;
  }
}

// A value verdict always records true, whatever value the source holds.
void HandleDma52CrossUseOfferedTogether(const E& source, E& target) {
  switch (source.dl_dma52_cross_use_offered_together_case()) {
    case E::kDma52CrossUseOfferedTogether: target.set_dma52_cross_use_offered_together(true); break;
    case E::kClearDma52CrossUseOfferedTogether: target.mutable_clear_dma52_cross_use_offered_together(); break;
    case E::kRemoveDma52CrossUseOfferedTogether: target.clear_dl_dma52_cross_use_offered_together(); break;
    case E::DL_DMA52_CROSS_USE_OFFERED_TOGETHER_NOT_SET: break;
  }
}

void HandleLimitedManualAccess(const E& source, E& target) {
  switch (source.dl_limited_manual_access_case()) {
    // The switch is on presence, not on the value, so an explicit false also overwrites.
    case E::kLimitedManualAccess: target.set_limited_manual_access(source.limited_manual_access()); break;
    case E::kClearLimitedManualAccess: target.mutable_clear_limited_manual_access(); break;
    case E::kRemoveLimitedManualAccess: target.clear_dl_limited_manual_access(); break;
    case E::DL_LIMITED_MANUAL_ACCESS_NOT_SET: break;
  }
}

void HandleCloudProcessingInfrastructure(const E& source, E& target) {
  switch (source.dl_cloud_processing_infrastructure_case()) {
    case E::kCloudProcessingInfrastructure:
      target.set_cloud_processing_infrastructure(source.cloud_processing_infrastructure());
      break;
    case E::kClearCloudProcessingInfrastructure: target.mutable_clear_cloud_processing_infrastructure(); break;
    case E::kRemoveCloudProcessingInfrastructure: target.clear_dl_cloud_processing_infrastructure(); break;
    case E::DL_CLOUD_PROCESSING_INFRASTRUCTURE_NOT_SET: break;
  }
}

// The origin product id has no clear marker.
void HandleOriginAssociatedProductID(const E& source, E& target) {
  switch (source.dl_origin_associated_product_id_case()) {
    case E::kOriginAssociatedProductId:
      target.set_origin_associated_product_id(source.origin_associated_product_id());
      break;
    case E::kRemoveOriginAssociatedProductId: target.clear_dl_origin_associated_product_id(); break;
    case E::DL_ORIGIN_ASSOCIATED_PRODUCT_ID_NOT_SET: break;
  }
}

// Adds the ids at the evaluation's applied positions to `applied`; positions outside the id list
// are skipped and reported in one line.
void CollectAppliedIDs(const E& evaluation, std::set<std::int64_t>& applied) {
  const int count = evaluation.evaluation_ids_size();
  for (std::int32_t index : evaluation.applied_evaluation_idxs()) {
    // The bounds test comes first because a repeated field must not be read outside its size. Ids
    // [8, 9] with positions [0, 5, -1] add 8 alone.
    if (index >= 0 && index < count) applied.insert(evaluation.evaluation_ids(index));
  }
  const internal::InvalidPositions invalid = internal::FindInvalidPositions(evaluation.applied_evaluation_idxs(), count);
  if (invalid.count == 0) return;
  base::log::Infof("skipping invalid applied_evaluation_idxs: %d not in [0, %d)%s", invalid.first, count,
                   internal::MoreInvalidPositions(invalid));
}

// Both evaluations are resolved to ids before the union, which reorders the target's list. Source
// ids [4, 2] with position 0 and target ids [2, 3] with position 1 give applied {3, 4}; the union
// is [2, 3, 4], so the positions become [1, 2].
void HandleEvaluationIDs(const E& source, E& target) {
  std::set<std::int64_t> applied;
  CollectAppliedIDs(source, applied);
  CollectAppliedIDs(target, applied);
  internal::SortedUnion(*target.mutable_evaluation_ids(), source.evaluation_ids());
  // The old positions refer to the list as it was before the union.
  target.clear_applied_evaluation_idxs();
  for (int i = 0; i < target.evaluation_ids_size(); ++i) {
    if (applied.contains(target.evaluation_ids(i))) target.add_applied_evaluation_idxs(i);
  }
}

}  // namespace

void Merge(const DarkLaunchEvaluation& source, DarkLaunchEvaluation& target) {
  if (!PropagationOption()->Load()) return;
  HandleSemanticPurpose(source, target);
  HandleProcessingPurpose(source, target);
  HandleDma52CrossUseOfferedTogether(source, target);
  HandleLimitedManualAccess(source, target);
  HandleCloudProcessingInfrastructure(source, target);
  HandleOriginAssociatedProductID(source, target);
  HandleEvaluationIDs(source, target);
}

}  // namespace privacy::darklaunchevaluationmerge
