// Steps of the deterministic subsetter, apart so that tests can check them on their own.
#pragma once

#include <cstdint>
#include <vector>

namespace rpc::observability::subsetting::subset::internal {

// The T backends T - 1 .. 0, each placed `full` slots after the previous one (mod T), probing
// forward past taken slots. REQUIRES: 0 < full <= total.
std::vector<std::int64_t> Stripe(std::int64_t total, std::int64_t full);

// Evens the subsets' lengths out to total / c each, the first total mod c long ones keeping
// one more, by moving entries from the long subsets to the short ones.
// REQUIRES: subsets is not empty; total is the number of entries in them.
void Rebalance(std::int64_t total, std::vector<std::vector<std::int64_t>>& subsets);

}  // namespace rpc::observability::subsetting::subset::internal
