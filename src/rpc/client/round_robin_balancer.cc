/*
 * Records which addresses are up or down and, on each change, rebuilds the list of picks that Get
 * hands out in rotation. Up and Down do the subsetting, so Get only indexes a ready list; one
 * mutex guards the states, the list and the cursor.
 */
#include "rpc/client/round_robin_balancer.h"

#include "rpc/client/default_subsetter.h"

namespace rpc {

namespace subset = observability::subsetting::subset;

subsetRoundRobin::subsetRoundRobin(std::unique_ptr<subset::Subsetter> subsetter, std::int64_t subsetSize,
                                   std::int64_t frontendIndex)
    : subsetter_(std::move(subsetter)), subsetSize_(subsetSize), frontendIndex_(frontendIndex) {}

base::Error subsetRoundRobin::Close() {
  std::lock_guard lock(mu_);
  up_.clear();
  picks_.clear();
  return {};
}

void subsetRoundRobin::Down(const std::string& addr) {
  std::lock_guard lock(mu_);
  up_[addr] = false;
  repick();
}

void subsetRoundRobin::Up(const std::string& addr) {
  std::lock_guard lock(mu_);
  up_[addr] = true;
  repick();
}

base::Result<std::string> subsetRoundRobin::Get(const Call&) {
  std::lock_guard lock(mu_);
  if (picks_.empty()) return base::Fail(base::Error("no backend available"));
  // The cursor survives a repick and may lie past a shorter list: at 3 with two picks left, it
  // restarts at 0.
  if (next_ >= picks_.size()) next_ = 0;
  return picks_[next_++];
}

void subsetRoundRobin::Put(const std::string&, const Call&) {}

std::vector<std::string> subsetRoundRobin::picks() const {
  std::lock_guard lock(mu_);
  return picks_;
}

// The caller holds mu_.
void subsetRoundRobin::repick() {
  std::vector<std::string> names;
  subset::Params params;
  params.TotalSize = static_cast<std::int64_t>(up_.size());
  params.SubsetSize = subsetSize_;
  params.FrontendIndex = frontendIndex_;
  for (const auto& [addr, up] : up_) {
    // The size before the push is this address's index: if only the second of three is down, Down
    // holds 1.
    if (!up) params.Down.push_back(static_cast<std::int64_t>(names.size()));
    names.push_back(addr);
  }
  picks_.clear();
  for (std::int64_t i : subsetter_->Subset(params)) {
    if (i >= 0 && i < params.TotalSize && up_[names[static_cast<std::size_t>(i)]]) picks_.push_back(names[static_cast<std::size_t>(i)]);
  }
  // If the subset has no address that is up, every up address is used, even beyond subsetSize_.
  if (picks_.empty()) {
    for (const auto& [addr, up] : up_) {
      if (up) picks_.push_back(addr);
    }
  }
}

std::shared_ptr<ConcurrencySafeBalancer> newDefaultBalancer(std::int64_t subsetSize) {
  return std::make_shared<subsetRoundRobin>(defaultSubsetter(), subsetSize, 0);
}

}  // namespace rpc
