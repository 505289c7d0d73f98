/*
 * Keeps a time-series value that allocates its Stat only once there is something to hold. Add and
 * CopyFrom unwrap their argument through StatOf and then go through MakeLive or Empty, the two
 * places where the shared count changes. TakeStat also leaves its accounting to Empty.
 */
#include "rpc/observability/stats/rpcstats/bucket.h"

#include <typeinfo>

#include "base/demangle.h"
#include "base/log/log.h"

namespace rpc::observability::stats::rpcstats {
namespace {

// The Stat that `v` carries: `v` itself, a bucket's Stat, or null for an empty bucket.
const Stat* StatOf(const debug::timeseries::Observable& v, const char* op) {
  if (const auto* s = dynamic_cast<const Stat*>(&v)) return s;
  if (const auto* b = dynamic_cast<const bucket*>(&v)) return b->stat();
  base::log::Fatalf("rpcstats: bucket %s: %s is neither a Stat nor a bucket", op, base::Demangle(typeid(v).name()));
}

}  // namespace

Stat& bucket::MakeLive() {
  if (!stat_) {
    stat_ = std::make_unique<Stat>(Stat::Empty());
    counter_->fetch_add(1, std::memory_order_relaxed);
  }
  return *stat_;
}

void bucket::Empty() {
  if (stat_) {
    stat_.reset();
    counter_->fetch_sub(1, std::memory_order_relaxed);
  }
}

void bucket::Add(const debug::timeseries::Observable& other) {
  // An empty operand changes nothing; calling MakeLive for it would raise the count for a bucket
  // without data.
  if (const Stat* s = StatOf(other, "Add")) MakeLive().AddStat(*s);
}

void bucket::CopyFrom(const debug::timeseries::Observable& other) {
  if (const Stat* s = StatOf(other, "CopyFrom")) {
    MakeLive().CopyFromStat(*s);
  } else {
    Empty();
  }
}

void bucket::Multiply(double ratio) {
  if (stat_) stat_->Multiply(ratio);
}

std::optional<Stat> bucket::TakeStat() {
  if (!stat_) return std::nullopt;
  // The move must come first, because Empty destroys the Stat and lowers the count.
  std::optional<Stat> s = std::move(*stat_);
  Empty();
  return s;
}

}  // namespace rpc::observability::stats::rpcstats
