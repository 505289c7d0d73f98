/*
 * Picks action indices, either in rotation from an atomic counter or by comparing a random draw
 * with running sums of the weights.
 */
#include "rpc/observability/faults/didorizive2/picker.h"

#include "base/rand/rand.h"

namespace rpc::observability::faults::didorizive2 {

// fetch_add returns the value before the addition, so 1 is added again: last_ starts at -1 and the
// first call gives 0. With a limit of 3 the calls give 0, 1, 2, 0.
std::int64_t RoundRobinPicker::Pick() { return (last_.fetch_add(1) + 1) % limit_; }

WeightedPicker::WeightedPicker(const std::vector<std::int32_t>& weights) {
  thresholds_.reserve(weights.size());
  for (std::int32_t w : weights) {
    total_ += w;
    thresholds_.push_back(total_);
  }
}

std::int64_t WeightedPicker::Pick() { return PickFor(base::rand::Int64n(total_)); }

// Weights {2, 0, 3} give thresholds {2, 2, 5}: draws 0 and 1 pick index 0, and draws 2 to 4 pick
// index 2. Index 1 is never reached, because its threshold equals the one before it.
std::int64_t WeightedPicker::PickFor(std::int64_t r) const {
  for (std::size_t i = 0; i < thresholds_.size(); ++i) {
    if (thresholds_[i] > r) return static_cast<std::int64_t>(i);
  }
  return 0;
}

}  // namespace rpc::observability::faults::didorizive2
