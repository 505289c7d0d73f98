// The value of one time-series bucket of the statistics manager: a Stat made on first use. A
// bucket holding a Stat is live, and every live bucket counts once in its manager's live-bucket
// count: making a bucket live raises the count, emptying or destroying it lowers it, so the
// count always equals the number of live buckets.
//
// No lock: a bucket belongs to one series (serialised by its node's mutex) or to one reader;
// only the count is shared, and it changes atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "debug/timeseries/timeseries.h"
#include "rpc/observability/stats/rpcstats/stat.h"

namespace rpc::observability::stats::rpcstats {

class bucket final : public debug::timeseries::Observable {
 public:
  // REQUIRES: `live_buckets` outlives the bucket.
  explicit bucket(std::atomic<std::int64_t>* live_buckets) : counter_(live_buckets) {}
  ~bucket() override { Empty(); }
  bucket(const bucket&) = delete;
  bucket& operator=(const bucket&) = delete;

  // A new empty bucket feeding the same count.
  std::unique_ptr<bucket> New() const { return std::make_unique<bucket>(counter_); }

  // Observable: `other` is a Stat or a bucket; any other value ends the process.
  void Add(const debug::timeseries::Observable& other) override;
  void Clear() override { Empty(); }
  void CopyFrom(const debug::timeseries::Observable& other) override;
  void Multiply(double ratio) override;

  bool live() const { return stat_ != nullptr; }
  // The bucket's Stat while live, else null.
  const Stat* stat() const { return stat_.get(); }
  // Hands out the bucket's Stat, leaving the bucket empty; none when it held none.
  std::optional<Stat> TakeStat();

 private:
  Stat& MakeLive();
  void Empty();

  std::atomic<std::int64_t>* counter_;
  std::unique_ptr<Stat> stat_;  // present exactly while live
};

}  // namespace rpc::observability::stats::rpcstats
