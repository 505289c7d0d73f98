// The retry loop around the application's exchanges with the secure session agent: any failure
// is tried again after a randomised pause whose ceiling doubles from 100 ms (at most 30 s), at
// most 6 calls in all, and never past the end of the caller's context.
//
// Run may be called from any thread; each run owns its retryer. The retryer constructor is
// replaced only by tests (ScopedRetryerConstructor), before and after the runs they watch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace cloud::transport::ssa::retry {

// A source of pauses between attempts.
class Backoff {
 public:
  virtual ~Backoff() = default;
  virtual base::Duration Pause() = 0;
};

// A whole number of nanoseconds drawn uniformly from [0, n); n is at least 1.
using Draw = std::function<std::int64_t(std::int64_t n)>;

// The default pauses: 1 ns plus a draw below the current ceiling, which starts at 100 ms and
// is multiplied by 2 after each pause, up to 30 s.
class DefaultBackoff final : public Backoff {
 public:
  // `draw` replaces the uniform pseudo-random draw (a test seam).
  explicit DefaultBackoff(Draw draw = nullptr);
  base::Duration Pause() override;

 private:
  Draw draw_;
  base::Duration max_ = std::chrono::seconds(30);
  double mul_ = 2;
  base::Duration cur_ = std::chrono::milliseconds(100);  // the ceiling of the next pause
};

// Grants at most 5 retries of failed attempts, with the pauses of its back-off.
class SSARetryer {
 public:
  explicit SSARetryer(std::unique_ptr<Backoff> backoff) : bo_(std::move(backoff)) {}
  // For a failed attempt (`err` non-empty) with retries left: the pause and true; otherwise
  // zero and false.
  std::pair<base::Duration, bool> Retry(const base::Error& err);

 private:
  std::unique_ptr<Backoff> bo_;
  int attempts_ = 0;  // retries granted so far
};

using RetryerConstructor = std::function<std::unique_ptr<SSARetryer>()>;

// Calls `attempt` until it succeeds, the retryer grants no more retries, or `ctx` ends (during
// a pause, or already before one); `attempt` is called at least once. The outcome is what the
// attempt function captured. Every step is logged as a verbose line of gRPC's logger.
void Run(const base::ContextPtr& ctx, const std::function<base::Error()>& attempt);

// Waits for `d` on the context's clock; the context's error when it ends first.
base::Error Sleep(const base::ContextPtr& ctx, base::Duration d);

// Replaces the retryer constructor that Run uses while it lives, and puts back the one before.
// REQUIRES: no Run in progress while one is made or destroyed; not nested out of order.
class ScopedRetryerConstructor {
 public:
  explicit ScopedRetryerConstructor(RetryerConstructor constructor);
  ~ScopedRetryerConstructor();
  ScopedRetryerConstructor(const ScopedRetryerConstructor&) = delete;
  ScopedRetryerConstructor& operator=(const ScopedRetryerConstructor&) = delete;

 private:
  std::shared_ptr<const RetryerConstructor> previous_;
};

}  // namespace cloud::transport::ssa::retry
