// The merges into a holder's stored context.
#include "base/rand/rand.h"
#include "privacy/compliancepolicymerge/compliancepolicymerge.h"
#include "privacy/ddtmerge/ddtmerge.h"
#include "privacy/pcinternalmerge/pcinternalmerge.h"
#include "privacy/wrapper/holder_access.h"
#include "privacy/wrapper/options.h"
#include "privacy/wrapper/wrapper.h"

namespace privacy::wrapper {
namespace {

using Counter = std::int64_t;
using Field = const google::protobuf::FieldDescriptor*;

// Adds the eight summed counters that `incoming` carries into `stored`; the redacted counts are
// not merged.
void SumCounters(const PolicyEvaluationResults& incoming, PolicyEvaluationResults& stored) {
  // Field numbers, looked up by reflection below; each one must name a singular int64 field of
  // PolicyEvaluationResults, because GetInt64 and SetInt64 abort on a field of another type.
  static constexpr int kSummed[] = {17, 18, 19, 20, 21, 22, 23, 24};
  const auto* descriptor = PolicyEvaluationResults::descriptor();
  const auto* incoming_reflection = incoming.GetReflection();
  const auto* stored_reflection = stored.GetReflection();
  for (int number : kSummed) {
    Field field = descriptor->FindFieldByNumber(number);
    // Presence counts, not value: an incoming 0 goes through the addition and leaves a present 0
    // in `stored`, while an absent counter leaves `stored` as it was.
    if (!incoming_reflection->HasField(incoming, field)) continue;
    // Wrapping addition: counters come from peers, and an overflow must not be undefined.
    const auto sum = static_cast<Counter>(static_cast<std::uint64_t>(stored_reflection->GetInt64(stored, field)) +
                                          static_cast<std::uint64_t>(incoming_reflection->GetInt64(incoming, field)));
    stored_reflection->SetInt64(&stored, field, sum);
  }
}

// Each part has its own rule: counters add up, the sampling signal can only be turned on, and of
// two failure policies one is kept at random.
void MergeResults(const PolicyEvaluationResults& incoming, PolicyEvaluationResults& stored) {
  SumCounters(incoming, stored);
  if (GoPtracePropagationOption()->Load() && incoming.targeted_skiro_sampling_signal()) {
    stored.set_targeted_skiro_sampling_signal(true);
  }
  if (incoming.has_failure_policy_id()) {
    // An empty slot takes the incoming id without a draw. When both sides have one, say 7 stored
    // and 9 incoming, the result is 9 for a draw below 0.5 and 7 otherwise.
    if (!stored.has_failure_policy_id() || base::rand::Float64() < 0.5) {
      stored.set_failure_policy_id(incoming.failure_policy_id());
    }
  }
}

// Stores an empty context when none is; a control whose compliance flag is true (`control` may
// be null) replaces the stored backward propagation by that control alone.
void MergeControl(PrivacyContextWrapper& holder, const BackwardPropagationControl* control) {
  HolderAccess::Locked(holder, [control](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    // Comes after StoredOrEmpty, so a null control or a false flag still leaves an empty context
    // in a holder that had none.
    if (control == nullptr || !control->backward_propagate_compliance_policy_context_flag()) return;
    BackwardPropagation replacement;
    replacement.mutable_backward_propagation_control()->set_backward_propagate_compliance_policy_context_flag(true);
    *stored.mutable_backward_propagation() = std::move(replacement);
  });
}

}  // namespace

// A null `incoming` is passed on as it is. An absent stored part is read as the default instance,
// so the merge function sees an empty message there.
void MergeDDT(PrivacyContextWrapper* holder, const DDTContext* incoming) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [incoming](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    *stored.mutable_ddt() = ddtmerge::MergeDDTContext(incoming, &stored.ddt());
  });
}

// `merge` runs with the holder's mutex held. The mutex is not recursive, so the function must not
// call back into a merge on the same holder.
void MergePRequest(PrivacyContextWrapper* holder, const PRequestContext& incoming, const PRequestMergeFunc& merge) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [&](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    // Moved out rather than copied, as the field is overwritten with the result anyway. An absent
    // part arrives as an empty message, so `merge` cannot tell the two apart.
    PRequestContext current = stored.has_prequest() ? std::move(*stored.mutable_prequest()) : PRequestContext();
    *stored.mutable_prequest() = merge(incoming, std::move(current));
  });
}

void MergeSOTMappings(PrivacyContextWrapper* holder, const SotMappings& incoming, const SotMergeFunc& merge) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [&](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    // Unlike the request part, absence is visible in both directions: none goes in when no
    // mappings are stored, and a returned none removes them.
    std::optional<SotMappings> current;
    if (stored.has_sot()) current = std::move(*stored.mutable_sot());
    std::optional<SotMappings> merged = merge(incoming, std::move(current));
    if (merged) {
      *stored.mutable_sot() = std::move(*merged);
    } else {
      stored.clear_sot();
    }
  });
}

void MergePolicyEvaluationResults(PrivacyContextWrapper* holder, const PolicyEvaluationResults* incoming) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [incoming](std::optional<PrivacyContext>& pc) {
    // Taking the mutable field creates it, so a null `incoming` still leaves present, empty
    // results.
    PolicyEvaluationResults& stored = *StoredOrEmpty(pc).mutable_policy_evaluation_results();
    if (incoming != nullptr) MergeResults(*incoming, stored);
  });
}

void MergePrivacyContextInternal(PrivacyContextWrapper* holder, const PrivacyContextInternal* incoming) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [incoming](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    auto merged =
        pcinternalmerge::MergePrivacyContextInternal(incoming, stored.has_pc_internal() ? &stored.pc_internal() : nullptr);
    // A merged part that serializes to zero bytes is removed, so after this merge
    // has_pc_internal() holds only for a part with content.
    if (merged && merged->ByteSizeLong() != 0) {
      *stored.mutable_pc_internal() = std::move(*merged);
    } else {
      stored.clear_pc_internal();
    }
  });
}

void MergeCompliancePolicyContext(PrivacyContextWrapper* holder, const CompliancePolicyContext* incoming) {
  if (holder == nullptr) return;
  HolderAccess::Locked(*holder, [incoming](std::optional<PrivacyContext>& pc) {
    PrivacyContext& stored = StoredOrEmpty(pc);
    const CompliancePolicyContext* current =
        stored.has_compliance_policy_context() ? &stored.compliance_policy_context() : nullptr;
    *stored.mutable_compliance_policy_context() = compliancepolicymerge::MergeCompliancePolicyContext(incoming, current);
  });
}

void MergeBackwardPropagation(PrivacyContextWrapper* holder, const BackwardPropagation* incoming) {
  // A null message returns before the lock, so no empty context is created, unlike a message
  // without a control.
  if (holder == nullptr || incoming == nullptr) return;
  MergeControl(*holder, incoming->has_backward_propagation_control() ? &incoming->backward_propagation_control() : nullptr);
}

void MergeBackwardPropagationControl(PrivacyContextWrapper* holder, const BackwardPropagationControl* incoming) {
  if (holder == nullptr || incoming == nullptr) return;
  MergeControl(*holder, incoming);
}

}  // namespace privacy::wrapper
