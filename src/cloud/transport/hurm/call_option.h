// Per-call options of cloud API calls, and the retry decision with exponential back-off and full
// jitter that Invoke (invoke.h) and the cloud libraries' own retry loops use.
//
// A Backoff is a plain value owned by the one loop that uses it: it has no lock, and copying it
// copies its state. A Retryer belongs to one invocation. Call options and retryer factories are
// immutable and may be shared by any threads. The pauses are drawn from one process-wide
// generator, safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace grpc {
class ClientContext;
}  // namespace grpc

namespace cloud::transport::hurm {

class ClientMetrics;

// The state of one exponential back-off: pauses are drawn uniformly from (0, ceiling], and the
// ceiling starts at Initial and grows by Multiplier after each pause, up to Max.
class Backoff {
 public:
  Backoff() = default;
  Backoff(base::Duration initial, base::Duration max, double multiplier)
      : Initial(initial), Max(max), Multiplier(multiplier) {}

  // The first ceiling; 0 (or less) means 1 s.
  base::Duration Initial{};
  // The highest ceiling; 0 (or less) means 30 s. A Max below Initial caps every ceiling after
  // the first.
  base::Duration Max{};
  // The growth factor of the ceiling; anything below 1 means 2.
  double Multiplier = 0;

  // The next pause, 1 ns to the current ceiling, drawn before the ceiling grows. The first call
  // writes the defaults back into the fields above.
  base::Duration Pause();

 private:
  base::Duration cur_{};  // the current ceiling; 0 until the first Pause
};

// Decides, for an attempt's error, whether to try again and after what pause.
class Retryer {
 public:
  virtual ~Retryer() = default;
  // The pause and true to try again; zero and false to give up.
  virtual std::pair<base::Duration, bool> Retry(const base::Error& err) = 0;
};

// A retryer that tries again, after the pauses of its own copy of `backoff`, when the error
// carries a gRPC status (itself, or through an APIError) whose code is one of `codes`.
std::unique_ptr<Retryer> OnCodes(std::vector<int> codes, const Backoff& backoff);

// Makes a fresh retryer for one invocation; it may give none (no retries).
using RetryerFactory = std::function<std::unique_ptr<Retryer>()>;

// An option of the gRPC call itself, handed unchanged to the call function.
using GRPCCallOption = std::function<void(::grpc::ClientContext&)>;

// The resolved settings of one invocation; every Invoke starts from a zeroed one.
struct CallSettings {
  // Makes the invocation's retryer; empty means no retries.
  RetryerFactory Retry;
  std::vector<GRPCCallOption> GRPC;
  std::string Path;
  // A time limit for a context that has no deadline; 0 means none.
  base::Duration timeout{};
  // Each attempt's own time limit, under the call's; 0 means none. `silent_peer` names what did
  // not answer in the error of an attempt that ran out of it.
  base::Duration attempt_timeout{};
  std::string silent_peer;
  // The most attempts of the invocation; 0 means no limit.
  int max_attempts = 0;
  // The call-duration metric to record each invocation into (with the feature METRICS), or
  // null.
  std::shared_ptr<const ClientMetrics> clientMetrics;
};

// One setting of an invocation.
class CallOption {
 public:
  virtual ~CallOption() = default;
  virtual void Resolve(CallSettings& settings) const = 0;
};
using CallOptionPtr = std::shared_ptr<const CallOption>;

// The retry option: it stores `factory` as the settings' Retry, so a later retry option replaces
// an earlier one.
CallOptionPtr WithRetry(RetryerFactory factory);

// Gives each attempt `limit` of its own (when the call's deadline is further away). An attempt
// that runs out of it fails with a gRPC status DEADLINE_EXCEEDED, "<peer> gave no answer within
// <limit>", which the retryer judges like any other failure.
CallOptionPtr WithAttemptTimeout(base::Duration limit, std::string peer);
// Ends the invocation with the error of attempt `n` at the latest.
CallOptionPtr WithMaxAttempts(int n);

// Test seam: a draw of a whole number of nanoseconds in [0, n) for n >= 1, in place of the
// process-wide generator.
using PauseDraw = std::function<std::int64_t(std::int64_t n)>;

// Replaces the draw of every Backoff while it lives, and puts back the one before.
// REQUIRES: made and destroyed in nesting order.
class ScopedPauseDraw {
 public:
  explicit ScopedPauseDraw(PauseDraw draw);
  ~ScopedPauseDraw();
  ScopedPauseDraw(const ScopedPauseDraw&) = delete;
  ScopedPauseDraw& operator=(const ScopedPauseDraw&) = delete;

 private:
  PauseDraw previous_;
};

}  // namespace cloud::transport::hurm
