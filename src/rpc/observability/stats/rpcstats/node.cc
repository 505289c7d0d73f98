/*
 * Files calls at the leaves of a graph of nodes and answers reads by walking that graph. A node's
 * series and total come into being with its first record, so a node that never saw a call holds
 * neither. A read gathers the reachable nodes with getDescendants and then locks them one after
 * another to copy their figures, so a sum taken while calls are being filed is not a picture of
 * one instant.
 */
#include "rpc/observability/stats/rpcstats/node.h"

#include <utility>

#include "base/format.h"
#include "rpc/observability/stats/rpcstats/bucket.h"

namespace rpc::observability::stats::rpcstats {

rpcStatsInternal::rpcStatsInternal(std::atomic<std::int64_t>* live_buckets, std::shared_ptr<const base::Clock> clock)
    : live_buckets_(live_buckets), clock_(std::move(clock)) {}

Stat rpcStatsInternal::Minute() { return get(Period::kMinute); }
Stat rpcStatsInternal::Hour() { return get(Period::kHour); }
Stat rpcStatsInternal::Total() { return get(Period::kTotal); }

void rpcStatsInternal::addChild(std::shared_ptr<rpcStatsInternal> child) {
  std::lock_guard<std::mutex> lock(mu_);
  children_.push_back(std::move(child));
}

void rpcStatsInternal::recordAtTime(base::TimePoint t, const Stat& stat) {
  std::lock_guard<std::mutex> lock(mu_);
  // Sums add a node's own figures to those below it, so a call filed here and at a child would
  // count twice.
  if (!children_.empty()) return;
  if (!series_) {
    // Copied to a local so that the factory captures the counter's pointer and not this node.
    std::atomic<std::int64_t>* live_buckets = live_buckets_;
    series_ = std::make_unique<debug::timeseries::MinuteHourSeries>(
        [live_buckets] { return std::make_unique<bucket>(live_buckets); }, clock_);
  }
  if (!total_) total_ = Stat::Empty();
  total_->AddStat(stat);
  series_->AddWithTime(stat, t);
}

bool rpcStatsInternal::hasSeries() {
  std::lock_guard<std::mutex> lock(mu_);
  return series_ != nullptr;
}

void rpcStatsInternal::ClearSeries() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!series_) return;
  series_->Clear();
  series_.reset();
}

void rpcStatsInternal::getDescendants(std::unordered_set<const rpcStatsInternal*>& seen,
                                      std::vector<rpcStatsInternal*>& out) {
  // The insert fails for a node already visited, which ends the walk there: with A above B and C,
  // and both above D, D is listed once.
  if (!seen.insert(this).second) return;
  out.push_back(this);
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::shared_ptr<rpcStatsInternal>& child : children_) child->getDescendants(seen, out);
}

std::optional<Stat> rpcStatsInternal::getInternal(Period period) {
  std::lock_guard<std::mutex> lock(mu_);
  // The total needs no series, so it is still returned after ClearSeries, when the minute and the
  // hour give nothing.
  if (period == Period::kTotal) return total_;
  if (!series_) return std::nullopt;
  std::unique_ptr<debug::timeseries::Observable> sum =
      period == Period::kMinute ? series_->Minute() : series_->Hour();
  // The sum comes as a fresh bucket of this node's kind; taking its Stat leaves it empty, so
  // the read leaves the live-bucket count as it was.
  return static_cast<bucket&>(*sum).TakeStat();
}

Stat rpcStatsInternal::get(Period period) {
  std::unordered_set<const rpcStatsInternal*> seen;
  std::vector<rpcStatsInternal*> nodes;
  getDescendants(seen, nodes);
  Stat sum = Stat::Empty();
  // Every node found stays alive while this one does: parents own their children.
  for (rpcStatsInternal* node : nodes) {
    if (std::optional<Stat> own = node->getInternal(period)) sum.AddStat(*own);
  }
  return sum;
}

std::int64_t rpcStatsInternal::Errors() {
  std::unordered_set<const rpcStatsInternal*> seen;
  std::vector<rpcStatsInternal*> nodes;
  getDescendants(seen, nodes);
  std::int64_t errors = 0;
  for (rpcStatsInternal* node : nodes) {
    // The walk has released its locks by now. The total is read under its own node's mutex because
    // recordAtTime may be creating it or adding to it.
    std::lock_guard<std::mutex> lock(node->mu_);
    if (node->total_) errors += node->total_->CountErrors();
  }
  return errors;
}

std::string rpcStatsInternal::String() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string children = "[";
  for (std::size_t i = 0; i < children_.size(); ++i) {
    children += base::Sprintf(i == 0 ? "%p" : " %p", static_cast<const void*>(children_[i].get()));
  }
  children += "]";
  // A leaf without a record prints as "[]-<nil>-<nil>".
  return base::Sprintf("%s-%s-%s", children, series_ ? "series" : "<nil>", total_ ? total_->String() : "<nil>");
}

}  // namespace rpc::observability::stats::rpcstats
