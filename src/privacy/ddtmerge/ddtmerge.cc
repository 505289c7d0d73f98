/*
 * Builds the merged context as a new value: a copy of the current part in which the fields present
 * in the incoming part are rewritten one by one. Enumerated values are decided by the ranking
 * functions of precedence.h, lists by a sorted union, and nested messages by the helpers here.
 * MergeCustomSearch edits the result in place, while the minors' data and access-control helpers
 * return a whole message that replaces the old one. No step reads a field that another step has
 * written, so their order is free.
 */
#include "privacy/ddtmerge/ddtmerge.h"

#include <map>
#include <span>
#include <utility>

#include "privacy/ddtmerge/precedence.h"
#include "privacy/internal/sorted_union.h"

namespace privacy::ddtmerge {
namespace {

namespace attributes = privacy::data_governance::attributes;
using attributes::Category;
using CustomSearch = DDTContext::CustomSearch;
using AccessControl = DDTContext::KolmerinAccessControlContext;

std::span<const int> Values(const google::protobuf::RepeatedField<int>& field) {
  return {field.data(), static_cast<std::size_t>(field.size())};
}

// However many statuses the two sides hold, one leader remains. Incoming [1, 6] over [2] leads
// with 6 against 2, and 6 comes earlier in the acceptance order, so the list becomes [6]. An empty
// incoming list leaves the current one whole.
void MergeCustomSearch(const CustomSearch& in, DDTContext& result) {
  if (in.ordavel_request_accept_status_size() > 0) {
    auto& statuses = *result.mutable_custom_search()->mutable_ordavel_request_accept_status();
    const std::int32_t in_leader = AcceptanceLeader(Values(in.ordavel_request_accept_status()));
    const std::int32_t leader =
        statuses.empty() ? in_leader : MergeAcceptanceLeaders(in_leader, AcceptanceLeader(Values(statuses)));
    // Cleared only now, because Values() gives a view of this list, not a copy, and the current
    // leader is read through it.
    statuses.Clear();
    statuses.Add(leader);
  }
  if (in.has_has_final_intent_health_fitness()) {
    // An absent value reads as undefined.
    CustomSearch& out = *result.mutable_custom_search();
    // A tie keeps the current value. Undefined over absent is such a tie, so the field stays
    // absent, though the enclosing message now exists.
    if (CategoryRank(in.has_final_intent_health_fitness()) > CategoryRank(out.has_final_intent_health_fitness())) {
      out.set_has_final_intent_health_fitness(in.has_final_intent_health_fitness());
    }
  }
}

// Minors' data is read with implicit presence: an undefined leaf is the same as no leaf, so
// none is kept.
void ClearUndefinedLeaves(Category::MinorData& data) {
  // The presence test keeps mutable_teens_category() from creating a category that was absent.
  if (data.has_teens_category() && data.teens_category().teens_data() == attributes::UNDEFINED) {
    data.mutable_teens_category()->clear_teens_data();
  }
  if (!data.has_children_category()) return;
  auto& c = *data.mutable_children_category();
  if (c.children_data() == attributes::UNDEFINED) c.clear_children_data();
  if (c.unicorns_data() == attributes::UNDEFINED) c.clear_unicorns_data();
  if (c.griffins_data() == attributes::UNDEFINED) c.clear_griffins_data();
  if (c.edu_children_data() == attributes::UNDEFINED) c.clear_edu_children_data();
}

// Absent leaves and categories read as undefined.
Category::MinorData MergeMinorData(const Category::MinorData& in, const Category::MinorData* cur) {
  Category::MinorData result = cur != nullptr ? *cur : in;
  if (cur != nullptr) {
    if (in.has_teens_category() &&
        CategoryRank(in.teens_category().teens_data()) > CategoryRank(cur->teens_category().teens_data())) {
      *result.mutable_teens_category() = in.teens_category();
    }
    if (in.has_children_category()) {
      // Without a current category the incoming one is copied whole; otherwise each leaf competes
      // by itself, so children 1 and unicorns 2 over children 2 and unicorns 1 give 1 for both.
      if (!cur->has_children_category()) {
        *result.mutable_children_category() = in.children_category();
      } else {
        const auto& from = in.children_category();
        auto& to = *result.mutable_children_category();
        if (CategoryRank(from.children_data()) > CategoryRank(to.children_data())) to.set_children_data(from.children_data());
        if (CategoryRank(from.unicorns_data()) > CategoryRank(to.unicorns_data())) to.set_unicorns_data(from.unicorns_data());
        if (CategoryRank(from.griffins_data()) > CategoryRank(to.griffins_data())) to.set_griffins_data(from.griffins_data());
        if (CategoryRank(from.edu_children_data()) > CategoryRank(to.edu_children_data())) {
          to.set_edu_children_data(from.edu_children_data());
        }
      }
    }
  }
  // Also covers leaves that came with the copy taken at the start. Emptied categories stay
  // present.
  ClearUndefinedLeaves(result);
  return result;
}

AccessControl MergeAccessControl(const AccessControl& in, const AccessControl* cur) {
  std::map<std::int32_t, std::int64_t> status_by_index;
  for (const auto& m : in.user_index_service_status_mappings()) {
    // Plain assignment: an index repeated within the incoming part takes its last status, so {3:
    // 1} then {3: 2} gives 2.
    if (m.has_user_index() && m.has_service_status()) status_by_index[m.user_index()] = m.service_status();
  }
  if (cur != nullptr) {
    for (const auto& m : cur->user_index_service_status_mappings()) {
      // An index new to the map starts at zero, so the OR takes the current status as it is; for a
      // shared index, 4 and 1 give 5.
      if (m.has_user_index() && m.has_service_status()) status_by_index[m.user_index()] |= m.service_status();
    }
  }
  AccessControl result;
  for (const auto& [index, status] : status_by_index) {
    auto* m = result.add_user_index_service_status_mappings();
    m->set_user_index(index);
    m->set_service_status(status);
  }
  return result;
}

}  // namespace

DDTContext MergeDDTContext(const DDTContext* incoming, const DDTContext* current) {
  if (incoming == nullptr) return current != nullptr ? *current : DDTContext();
  // This copy goes through no rule: lists keep their order and undefined leaves stay.
  if (current == nullptr) return *incoming;
  const DDTContext& in = *incoming;
  DDTContext result = *current;
  if (in.has_confidentiality()) {
    result.set_confidentiality(static_cast<DDTContext::Confidentiality>(
        MergeConfidentiality(in.confidentiality(), current->has_confidentiality() ? current->confidentiality() : 0)));
  }
  // The size test leaves the current list alone, order and duplicates included, when nothing
  // arrives.
  if (in.source_size() > 0) internal::SortedUnion(*result.mutable_source(), in.source());
  if (in.has_semantic_context()) {
    result.set_semantic_context(static_cast<DDTContext::SemanticContext>(MergeSemanticContext(
        in.semantic_context(), current->has_semantic_context() ? current->semantic_context() : 0)));
  }
  if (in.dataset_tags_size() > 0) internal::SortedUnion(*result.mutable_dataset_tags(), in.dataset_tags());
  if (in.has_custom_search()) MergeCustomSearch(in.custom_search(), result);
  if (in.has_minors_data()) {
    *result.mutable_minors_data() =
        MergeMinorData(in.minors_data(), current->has_minors_data() ? &current->minors_data() : nullptr);
  }
  if (in.has_kolmerin_access_control_context()) {
    *result.mutable_kolmerin_access_control_context() =
        MergeAccessControl(in.kolmerin_access_control_context(),
                           current->has_kolmerin_access_control_context() ? &current->kolmerin_access_control_context()
                                                                          : nullptr);
  }
  if (in.has_personal_intelligence_hints()) {
    privacy::context::PersonalIntelligenceHints hints;
    // An absent side reads as 0. The set call makes the bitset present even when the result is 0;
    // 5 and 6 give 7.
    hints.set_personal_intelligence_hints_bitset(in.personal_intelligence_hints().personal_intelligence_hints_bitset() |
                                                 current->personal_intelligence_hints().personal_intelligence_hints_bitset());
    *result.mutable_personal_intelligence_hints() = std::move(hints);
  }
  return result;
}

}  // namespace privacy::ddtmerge
