/*
 * Starts from a copy of the current part and applies the incoming fields one at a time, so a field
 * without a step here keeps its current value. A new proto field is merged only once it gets its
 * own step.
 */
#include "privacy/pcinternalmerge/pcinternalmerge.h"

#include "privacy/darklaunchevaluationmerge/darklaunchevaluationmerge.h"
#include "privacy/internal/sorted_union.h"

namespace privacy::pcinternalmerge {

std::optional<PrivacyContextInternal> MergePrivacyContextInternal(const PrivacyContextInternal* incoming,
                                                                  const PrivacyContextInternal* current) {
  if (incoming == nullptr && current == nullptr) return std::nullopt;
  PrivacyContextInternal result = current != nullptr ? *current : PrivacyContextInternal();
  if (incoming == nullptr) return result;
  const PrivacyContextInternal& in = *incoming;
  if (in.in_process_metadata_size() > 0) internal::SortedUnion(*result.mutable_in_process_metadata(), in.in_process_metadata());
  // A present zero clears.
  if (in.has_jls_flow_id()) {
    if (in.jls_flow_id() != 0) {
      result.set_jls_flow_id(in.jls_flow_id());
    } else {
      result.clear_jls_flow_id();
    }
  }
  if (in.has_jls_external_dedup_key()) {
    if (in.jls_external_dedup_key() != 0) {
      result.set_jls_external_dedup_key(in.jls_external_dedup_key());
    } else {
      result.clear_jls_external_dedup_key();
    }
  }
  // Replaces the whole message: an incoming empty one drops a current testing_intent of true.
  if (in.has_testing_intent_metadata()) *result.mutable_testing_intent_metadata() = in.testing_intent_metadata();
  if (in.has_dark_launch_evaluation()) {
    darklaunchevaluationmerge::Merge(in.dark_launch_evaluation(), *result.mutable_dark_launch_evaluation());
    // The mutable access above creates the evaluation even when nothing is merged into it, so one
    // of zero bytes is removed again.
    if (result.dark_launch_evaluation().ByteSizeLong() == 0) result.clear_dark_launch_evaluation();
  }
  return result;
}

}  // namespace privacy::pcinternalmerge
