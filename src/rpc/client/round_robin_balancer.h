// rpc::subsetRoundRobin: a client channel's default balancer. It hands out, in turn, the usable
// backends of the subset that a subsetting algorithm picks from every address the channel has
// named to it (in sorted order, the unusable ones marked down), and all usable backends when that
// subset holds none of them. Thread-safe; it never calls back into the channel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/client/balancer.h"
#include "rpc/observability/subsetting/subset/subset.h"

namespace rpc {

class subsetRoundRobin final : public ConcurrencySafeBalancer {
 public:
  // A subset of `subsetSize` backends for frontend `frontendIndex`. REQUIRES: subsetter is set.
  subsetRoundRobin(std::unique_ptr<observability::subsetting::subset::Subsetter> subsetter, std::int64_t subsetSize,
                   std::int64_t frontendIndex);

  base::Error Close() override;
  void Down(const std::string& addr) override;
  // Fails with "no backend available" while no backend is up.
  base::Result<std::string> Get(const Call& call) override;
  std::string Name() const override { return "subset_round_robin"; }
  void Put(const std::string& addr, const Call& call) override;
  void Up(const std::string& addr) override;

  // The addresses Get takes turns over, in order.
  std::vector<std::string> picks() const;

 private:
  // Recomputes picks_ from up_. REQUIRES: mu_ held.
  void repick();

  const std::unique_ptr<observability::subsetting::subset::Subsetter> subsetter_;
  const std::int64_t subsetSize_;
  const std::int64_t frontendIndex_;
  mutable std::mutex mu_;
  std::map<std::string, bool> up_;  // every address named so far -> usable; guarded by mu_
  std::vector<std::string> picks_;  // guarded by mu_
  std::size_t next_ = 0;            // guarded by mu_
};

// The balancer a channel gets when it is given none: subsets of `subsetSize` backends by the
// default subsetter (rpc_subsetting_algorithm), for frontend index 0.
std::shared_ptr<ConcurrencySafeBalancer> newDefaultBalancer(std::int64_t subsetSize = 20);

}  // namespace rpc
