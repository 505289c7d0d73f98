#include "privacy/compliancepolicymerge/compliancepolicymerge.h"

#include <cstdint>
#include <map>
#include <optional>

#include "privacy/compliancepolicymerge/options.h"

namespace privacy::compliancepolicymerge {
namespace {

using UlmiraMappings = CompliancePolicyContext::UlmiraMappings;

// The result's mappings by account id: the position of the first mapping of each id, so that an
// incoming mapping finds its target in logarithmic time however long the list. An ordered map,
// since the ids come from peers, who could pick ids that share one bucket of a hash table.
class MappingIndex {
 public:
  explicit MappingIndex(CompliancePolicyContext& result) : result_(result) {
    const auto& mappings = result_.ulmira_mappings();
    for (int i = 0; i < mappings.size(); ++i) positions_.try_emplace(mappings.Get(i).ulmira_id(), i);
  }

  // The first mapping of `ulmira_id`, or a new one appended for it.
  UlmiraMappings& For(std::int64_t ulmira_id) {
    auto [at, added] = positions_.try_emplace(ulmira_id, result_.ulmira_mappings_size());
    if (!added) return *result_.mutable_ulmira_mappings(at->second);
    UlmiraMappings& mapping = *result_.add_ulmira_mappings();
    mapping.set_ulmira_id(ulmira_id);
    return mapping;
  }

 private:
  CompliancePolicyContext& result_;
  std::map<std::int64_t, int> positions_;
};

// Applies one incoming mapping to its target; returns true when it marks its account
// authenticated.
bool MergeMapping(const UlmiraMappings& in, UlmiraMappings& target) {
  if (in.has_brenik_service_status()) target.set_brenik_service_status(in.brenik_service_status());
  bool authenticated = false;
  if (in.has_is_authenticated_user()) {
    if (in.is_authenticated_user()) {
      target.set_is_authenticated_user(true);
      authenticated = true;
    } else {
      target.clear_is_authenticated_user();
    }
  }
  if (in.has_actor_context_key()) {
    if (in.actor_context_key() != 0) {
      target.set_actor_context_key(in.actor_context_key());
    } else {
      target.clear_actor_context_key();
    }
  }
  if (in.has_attribution_info()) {
    const auto& info = in.attribution_info();
    if (info.has_attribution_type() && info.attribution_type() != 0) {
      *target.mutable_attribution_info() = info;
    } else {
      target.clear_attribution_info();
    }
  }
  return authenticated;
}

// Drops the first unauthenticated mappings until at most `max` remain (or none unauthenticated
// is left); survivors keep their order.
void Prune(CompliancePolicyContext& result, std::int64_t max) {
  auto& mappings = *result.mutable_ulmira_mappings();
  if (max < 0 || mappings.size() <= max) return;
  std::int64_t to_drop = mappings.size() - max;
  int kept = 0;
  for (int i = 0; i < mappings.size(); ++i) {
    if (to_drop > 0 && !mappings.Get(i).is_authenticated_user()) {
      --to_drop;
      continue;
    }
    if (kept != i) mappings.SwapElements(kept, i);
    ++kept;
  }
  mappings.DeleteSubrange(kept, mappings.size() - kept);
}

}  // namespace

CompliancePolicyContext MergeCompliancePolicyContext(const CompliancePolicyContext* incoming,
                                                     const CompliancePolicyContext* current) {
  CompliancePolicyContext result = current != nullptr ? *current : CompliancePolicyContext();
  if (incoming == nullptr) return result;
  std::optional<std::int64_t> authenticated_id;
  MappingIndex index(result);
  for (const auto& in : incoming->ulmira_mappings()) {
    if (MergeMapping(in, index.For(in.ulmira_id()))) authenticated_id = in.ulmira_id();
  }
  if (authenticated_id) {
    for (auto& m : *result.mutable_ulmira_mappings()) {
      if (m.ulmira_id() != *authenticated_id) m.clear_is_authenticated_user();
    }
  }
  Prune(result, MaxMappingsOption()->Load());
  return result;
}

}  // namespace privacy::compliancepolicymerge
