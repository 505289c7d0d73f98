// The precedence rules of the data-governance merge over raw enumeration numbers, so that they
// also decide for numbers outside their tables (which fall back as each rule says).
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <span>

namespace privacy::ddtmerge {

// Confidentiality: the higher of the order 0, 1, 2, 3 wins, `current` on a tie; a number
// outside that order on either side gives 0 (undefined).
std::int32_t MergeConfidentiality(std::int32_t incoming, std::int32_t current);

// Semantic context: a 0 (undefined) side gives the other side, then a 2 (metadata) side gives
// the other side; a number outside the order 0, 1, 2, 3, 4, 7, 5, 6 gives 0; otherwise the one
// earlier in that order wins.
std::int32_t MergeSemanticContext(std::int32_t incoming, std::int32_t current);

// The first value of the request-acceptance order 5, 4, 3, 6, 2, 1, 0 that occurs in `statuses`;
// 0 when none does.
std::int32_t AcceptanceLeader(std::span<const int> statuses);

// Of two leaders, the one earlier in the request-acceptance order.
std::int32_t MergeAcceptanceLeaders(std::int32_t incoming, std::int32_t current);

// The rank of a category value in the order 0 (undefined), 2 (no), 1 (yes); 0 for a number
// outside it.
int CategoryRank(std::int32_t value);

}  // namespace privacy::ddtmerge
