// The "deterministic" subsetting algorithm. Frontends are taken in rounds: the frontends of one
// round split a shuffled list of the backends into disjoint subsets of SubsetSize, and each round
// shuffles with its own seed, so every frontend index always gets the same subset for the same
// backend count and every backend serves about as many frontends as any other. Down backends
// are left out; a subset left too small borrows from its neighbours.
#pragma once

#include <optional>

#include "rpc/observability/subsetting/subset/subset.h"

namespace rpc::observability::subsetting::subset {

class BalancedSubsetter final : public Subsetter {
 public:
  // The smallest share of SubsetSize a frontend is given when backends are down: 0.1 when
  // absent, clamped to 0 .. 1; at least one backend whenever one is usable.
  std::optional<double> MinSubsetSizeFraction;
  // Shared by all tasks of a job, so that their shuffles agree (ProcessFrontendID()).
  std::int64_t FrontendID = 0;

  // A negative FrontendIndex counts as its unsigned 32-bit value.
  std::vector<std::int64_t> Subset(const Params& params) const override;
};

}  // namespace rpc::observability::subsetting::subset
