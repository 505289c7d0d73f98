// retry: the retry decisions of the credentials library's regional access boundary lookups:
// which outcomes of an HTTP exchange are worth another request, the randomised pauses between
// them, and a pause that ends with the caller's context.
//
// One lookup owns one Retryer; nothing here is shared. Sleep may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace cloud::auth::internal::retry {

struct Settings {
  base::Duration initial_pause{};
  base::Duration max_pause{};
  double multiplier = 0;
  int max_retries = 0;
};

// The package's settings: pauses from 1 s doubling up to 60 s, at most 6 retries.
inline constexpr Settings kDefaultSettings{
    .initial_pause = std::chrono::seconds(1),
    .max_pause = std::chrono::seconds(60),
    .multiplier = 2,
    .max_retries = 6,
};

// A whole number drawn uniformly from [0, n); n is at least 1.
using Draw = std::function<std::int64_t(std::int64_t n)>;
// The process's uniform pseudo-random draw (thread-safe).
std::int64_t UniformDraw(std::int64_t n);

// Pauses of 1 ns plus a draw below the ceiling; the ceiling starts at the initial pause and is
// multiplied after each pause, up to the maximum.
class DefaultBackoff {
 public:
  // REQUIRES: `draw` is not null.
  DefaultBackoff(base::Duration initial, base::Duration max, double multiplier, Draw draw)
      : max_(max), mul_(multiplier), cur_(initial), draw_(std::move(draw)) {}
  base::Duration Pause();

 private:
  base::Duration max_;
  double mul_;
  base::Duration cur_;  // the ceiling of the next pause
  Draw draw_;
};

// Whether an outcome (`status` 0 when no response came, `err` the transport error) is worth
// another request: a 5xx status; an unexpected end of the stream (that sentinel itself); a
// connection the system reports refused or reset; an error that says it is temporary; else the
// same questions of the error it wraps. 429 is not retried.
bool ShouldRetry(int status, const base::Error& err);

class Retryer {
 public:
  // A setting below 1 falls back to 100 ms, 30 s, 2 and 5 retries respectively. A null `draw`
  // is UniformDraw.
  explicit Retryer(const Settings& settings = kDefaultSettings, Draw draw = nullptr);
  // The pause before the next request, or nothing when the outcome is final: status 200 never
  // retries; otherwise a retry is granted while ShouldRetry agrees and retries are left.
  std::optional<base::Duration> Retry(int status, const base::Error& err);

 private:
  DefaultBackoff backoff_;
  int max_retries_;
  int retries_ = 0;  // granted so far
};

// Waits for `pause` on the context's clock; the context's error when the context ends first.
base::Error Sleep(const base::ContextPtr& ctx, base::Duration pause);

}  // namespace cloud::auth::internal::retry
