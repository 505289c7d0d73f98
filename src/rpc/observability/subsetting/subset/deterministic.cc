/*
 * Works out the split of a whole round of frontends and returns the part that belongs to one of
 * them. The backends are striped, rotated and shuffled by seeds drawn from the index and
 * FrontendID, then cut into subsets without the down ones. Uneven subsets are rebalanced, a short
 * one borrows from those after it, and backends outside the subsets are the last resort. Frontends
 * of a round get matching splits only if they pass the same sizes, Down and FrontendID.
 */
#include "rpc/observability/subsetting/subset/deterministic.h"

#include <algorithm>
#include <unordered_set>

#include "base/saturate.h"
#include "rpc/observability/subsetting/acmrandom/acmrandom.h"
#include "rpc/observability/subsetting/subset/internal/steps.h"

namespace rpc::observability::subsetting::subset {
namespace {

constexpr double kDefaultMinSubsetSizeFraction = 0.1;

using Backends = std::vector<std::int64_t>;

// The seeded Fisher-Yates shuffle every client of a job performs alike.
void ShuffleWithSeed(Backends::iterator first, Backends::iterator last, std::uint64_t seed) {
  acmrandom::Rand rand(static_cast<std::uint32_t>(seed));
  const std::int64_t n = last - first;
  for (std::int64_t i = 1; i < n; ++i) std::swap(first[i], first[rand.UnbiasedUniform(i + 1)]);
}

}  // namespace

std::vector<std::int64_t> BalancedSubsetter::Subset(const Params& params) const {
  const std::int64_t total = params.TotalSize;
  if (total < 1 || params.SubsetSize < 1) return {};
  // Capping size at total keeps `per` at 1 or more, which the divisions by it rely on.
  const std::int64_t size = std::min(params.SubsetSize, total);

  std::unordered_set<std::int64_t> down;
  for (std::int64_t d : params.Down) {
    if (d >= 0 && d < total) down.insert(d);
  }
  const std::uint64_t index = static_cast<std::uint32_t>(params.FrontendIndex);
  const std::int64_t per = total / size;  // disjoint subsets in one round
  const std::int64_t full = per * size;   // backends those subsets cover
  // With 10 backends and size 3, per is 3 and full is 9, so index 7 falls in round 2 with k = 1.
  const std::uint64_t round = index / static_cast<std::uint64_t>(per);

  const std::uint64_t id = static_cast<std::uint64_t>(FrontendID);
  const std::uint64_t seed1 = round + id, seed2 = index + id;
  // Moves the leftovers along by round: for T = 10, S = 3 and FrontendID 0, rounds 0, 1 and 2 have
  // offsets 0, 9 and 8 and leave out backends 8, 7 and 6.
  const std::uint32_t offset = (static_cast<std::uint32_t>(full) * static_cast<std::uint32_t>(seed1)) %
                               static_cast<std::uint32_t>(total);
  const Backends striped = internal::Stripe(total, full);
  Backends order(total);  // order[i] = striped[(i + offset) mod T]
  std::rotate_copy(striped.begin(), striped.begin() + offset, striped.end(), order.begin());
  // The two parts are shuffled apart so that the leftovers stay leftovers. The first uses the
  // round's seed, as its frontends must cut up one common order; the second varies by frontend.
  ShuffleWithSeed(order.begin(), order.begin() + full, seed1);
  ShuffleWithSeed(order.begin() + full, order.end(), seed2);

  std::vector<Backends> subsets(per);
  std::int64_t used = 0;
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (std::int64_t i = 0; i < per; ++i) {
    for (std::int64_t j = i * size; j < (i + 1) * size; ++j) {
      if (!down.contains(order[j])) subsets[i].push_back(order[j]);
    }
    used += static_cast<std::int64_t>(subsets[i].size());
    shortest = std::min(shortest, subsets[i].size());
    longest = std::max(longest, subsets[i].size());
  }
  if (longest > shortest + 1) internal::Rebalance(used, subsets);

  const double fraction = std::clamp(MinSubsetSizeFraction.value_or(kDefaultMinSubsetSizeFraction), 0.0, 1.0);
  // Capped at `used`, so the minimum is 0 when no subset has a usable backend.
  const std::int64_t minimum = std::min(std::max<std::int64_t>(base::SaturatingInt64(fraction * size), 1), used);

  const std::int64_t k = static_cast<std::int64_t>(index % static_cast<std::uint64_t>(per));
  Backends result = subsets[k];
  for (std::int64_t step = 1; step < per && static_cast<std::int64_t>(result.size()) < minimum; ++step) {
    for (std::int64_t b : subsets[(k + step) % per]) {
      if (static_cast<std::int64_t>(result.size()) >= minimum) break;
      result.push_back(b);
    }
  }
  // Reached with nothing only when `used` is 0, since otherwise the minimum is at least 1 and the
  // loop above visits the other subsets.
  if (result.empty()) {
    for (std::int64_t i = full; i < total; ++i) {
      if (!down.contains(order[i])) return {order[i]};
    }
  }
  return result;
}

}  // namespace rpc::observability::subsetting::subset
