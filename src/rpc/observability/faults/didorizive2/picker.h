// How a fault-injection rule chooses which of its actions to apply to a matched call. Pickers
// are immutable after construction apart from the round-robin counter, which is atomic; any
// thread may call Pick.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace rpc::observability::faults::didorizive2 {

class Picker {
 public:
  virtual ~Picker() = default;
  // The index of the action to apply.
  virtual std::int64_t Pick() = 0;
};

// For a rule with fewer than two actions: always 0.
class SinglePicker final : public Picker {
 public:
  std::int64_t Pick() override { return 0; }
};

// For actions that all weigh 0: 0, 1, ..., limit - 1, 0, ... from the first call.
class RoundRobinPicker final : public Picker {
 public:
  // REQUIRES: limit > 0.
  explicit RoundRobinPicker(std::int64_t limit) : limit_(limit) {}
  std::int64_t Pick() override;

 private:
  std::atomic<std::int64_t> last_{-1};
  const std::int64_t limit_;
};

// Draws by weight: an action of weight w is picked w times in every total draws; an action of
// weight 0 never is.
class WeightedPicker final : public Picker {
 public:
  // REQUIRES: every weight >= 0 and at least one > 0.
  explicit WeightedPicker(const std::vector<std::int32_t>& weights);
  // A draw from the process-wide random source in [0, total).
  std::int64_t Pick() override;
  // The action for the draw r: the first whose running sum of weights exceeds r (0 if none).
  std::int64_t PickFor(std::int64_t r) const;
  std::int64_t total() const { return total_; }

 private:
  std::vector<std::int64_t> thresholds_;
  std::int64_t total_ = 0;
};

}  // namespace rpc::observability::faults::didorizive2
