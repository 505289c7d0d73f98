// The "ambrevel" ring subsetting algorithm, built for churn. Backends form blocks of ten slots
// and frontends groups of ten: the ten frontends of a group share a shuffle of every block and
// each takes its own column of it, one backend per block in a bit-reversed block order. A down
// backend is swapped out for a healthy one chosen clockwise on a ring of bit-reversed indexes,
// so a backend going down or coming back moves as few frontends as possible. A down backend
// still takes one of a frontend's picks, so the frontend gets fewer backends meanwhile.
#pragma once

#include <cstdint>

#include "rpc/observability/subsetting/subset/subset.h"

namespace rpc::observability::subsetting::ambrevel {

class BalancedSubsetter final : public subset::Subsetter {
 public:
  // Shared by all tasks of a job, so that their shuffles agree (subset::ProcessFrontendID()).
  std::uint64_t FrontendID = 0;

  // A negative FrontendIndex counts as its unsigned 32-bit value.
  std::vector<std::int64_t> Subset(const subset::Params& params) const override;
};

// Registers the algorithm under "ambrevel"; its subsetters take subset::ProcessFrontendID() as
// it is when subset::New makes them. Runs once; later calls do nothing.
void Init();

}  // namespace rpc::observability::subsetting::ambrevel
