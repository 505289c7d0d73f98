/*
 * Ranks enumeration numbers by their place in fixed tables and picks the winner of two. The
 * direction differs: for confidentiality and categories the later place wins, for semantic
 * contexts and acceptance statuses the earlier one.
 */
#include "privacy/ddtmerge/precedence.h"

#include <algorithm>
#include <array>
#include <optional>

namespace privacy::ddtmerge {
namespace {

constexpr std::array<std::int32_t, 4> kConfidentialityOrder = {0, 1, 2, 3};
// 7 precedes 5 and 6, so it wins over both though its number is higher.
constexpr std::array<std::int32_t, 8> kSemanticContextOrder = {0, 1, 2, 3, 4, 7, 5, 6};
constexpr std::array<std::int32_t, 7> kAcceptanceOrder = {5, 4, 3, 6, 2, 1, 0};
// The value 1 has the highest rank, 2; the value 2 has rank 1.
constexpr std::array<std::int32_t, 3> kCategoryOrder = {0, 2, 1};

constexpr std::int32_t kContextUndefined = 0;
constexpr std::int32_t kContextMetadata = 2;

template <std::size_t N>
std::optional<int> Rank(const std::array<std::int32_t, N>& order, std::int32_t value) {
  const auto it = std::find(order.begin(), order.end(), value);
  if (it == order.end()) return std::nullopt;
  return static_cast<int>(it - order.begin());
}

}  // namespace

std::int32_t MergeConfidentiality(std::int32_t incoming, std::int32_t current) {
  const auto in = Rank(kConfidentialityOrder, incoming);
  const auto cur = Rank(kConfidentialityOrder, current);
  // A number outside the table on either side gives 0, even if the other is known.
  if (!in || !cur) return 0;
  return *in > *cur ? incoming : current;
}

std::int32_t MergeSemanticContext(std::int32_t incoming, std::int32_t current) {
  if (incoming == kContextUndefined) return current;
  if (current == kContextUndefined) return incoming;
  // Metadata yields to the other side, as undefined does above. Both tests must precede the
  // ranking, where 2 stands before 3 and would win.
  if (incoming == kContextMetadata) return current;
  if (current == kContextMetadata) return incoming;
  const auto in = Rank(kSemanticContextOrder, incoming);
  const auto cur = Rank(kSemanticContextOrder, current);
  if (!in || !cur) return 0;
  return *in < *cur ? incoming : current;
}

std::int32_t AcceptanceLeader(std::span<const int> statuses) {
  for (std::int32_t value : kAcceptanceOrder) {
    if (std::find(statuses.begin(), statuses.end(), value) != statuses.end()) return value;
  }
  return 0;
}

std::int32_t MergeAcceptanceLeaders(std::int32_t incoming, std::int32_t current) {
  if (incoming == current) return incoming;
  const auto in = Rank(kAcceptanceOrder, incoming);
  const auto cur = Rank(kAcceptanceOrder, current);
  // An incoming value without a rank loses to a ranked one.
  if (in && (!cur || *in < *cur)) return incoming;
  if (cur) return current;
  return 0;
}

// Numbers outside the table share the lowest rank with 0.
int CategoryRank(std::int32_t value) { return Rank(kCategoryOrder, value).value_or(0); }

}  // namespace privacy::ddtmerge
