// The moment a statistics manager started, on its clock: what "seconds since the statistics
// started" counts from, for the receipt times of server connections and the rates of the pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/clock.h"

namespace rpc::observability::stats::rpcstats {

class statsEpoch {
 public:
  explicit statsEpoch(std::shared_ptr<const base::Clock> clock)
      : clock_(std::move(clock)), start_(clock_->Monotonic()) {}

  const std::shared_ptr<const base::Clock>& clock() const { return clock_; }
  // The time since the start (monotonic).
  base::Duration Elapsed() const { return clock_->Monotonic() - start_; }
  // Elapsed() in whole seconds.
  std::int64_t Seconds() const { return std::chrono::duration_cast<std::chrono::seconds>(Elapsed()).count(); }

 private:
  std::shared_ptr<const base::Clock> clock_;
  base::MonoTime start_;
};

}  // namespace rpc::observability::stats::rpcstats
