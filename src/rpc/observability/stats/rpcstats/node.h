// One node of the statistics lattice: the figures filed under one key. Only a node without
// children holds figures of its own; a node's periods are summed over itself and every node
// below it at read time, each node once however many paths lead to it.
//
// Thread-safe: each node has a mutex guarding its children, series and total. A reader holds
// a node's mutex while it takes its children's (parents before children), and never a node's
// mutex while it takes the manager's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "debug/timeseries/timeseries.h"
#include "rpc/observability/stats/rpcstats/stat.h"

namespace rpc::observability::stats::rpcstats {

class rpcStatsInternal {
 public:
  // REQUIRES: `live_buckets` outlives the node. The series reads the time from `clock`.
  rpcStatsInternal(std::atomic<std::int64_t>* live_buckets, std::shared_ptr<const base::Clock> clock);

  // The sums over this node and every node below it; an empty Stat when nothing was filed.
  Stat Minute();
  Stat Hour();
  Stat Total();
  // Calls of classes 2 to 8 in the totals of this node and every node below it.
  std::int64_t Errors();
  // "children-series-total", for debugging.
  std::string String();

  // Links `child` below this node.
  void addChild(std::shared_ptr<rpcStatsInternal> child);
  // Files one call at time `t`; does nothing when the node has children.
  void recordAtTime(base::TimePoint t, const Stat& stat);
  bool hasSeries();
  // Drops the series (and with it every live bucket it held); the total stays.
  void ClearSeries();

 private:
  enum class Period { kMinute, kHour, kTotal };

  Stat get(Period period);
  // This node's own figures for the period; none when it has none.
  std::optional<Stat> getInternal(Period period);
  // Adds this node and every node below it, each once, to `seen` and `out`.
  void getDescendants(std::unordered_set<const rpcStatsInternal*>& seen, std::vector<rpcStatsInternal*>& out);

  std::atomic<std::int64_t>* const live_buckets_;
  const std::shared_ptr<const base::Clock> clock_;
  std::mutex mu_;  // guards the fields below
  std::vector<std::shared_ptr<rpcStatsInternal>> children_;  // in linking order
  std::unique_ptr<debug::timeseries::MinuteHourSeries> series_;  // from the first record until a trim
  std::optional<Stat> total_;  // from the first record; survives trims
};

}  // namespace rpc::observability::stats::rpcstats
