// The retry decisions of one metadata read: which outcomes are worth another request, and the
// randomised pauses between them. One read owns one retryer; nothing here is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace cloud::auth::metadata::internal {

// A whole number drawn uniformly from [0, n); n is at least 1.
using Draw = std::function<std::int64_t(std::int64_t n)>;
// The process's uniform pseudo-random draw (thread-safe).
std::int64_t UniformDraw(std::int64_t n);

// Pauses of 1 ns plus a draw below the ceiling, which starts at 100 ms and doubles after each
// pause, up to 30 s.
class Backoff {
 public:
  // REQUIRES: `draw` is not null.
  explicit Backoff(Draw draw) : draw_(std::move(draw)) {}
  base::Duration Pause();

 private:
  Draw draw_;
  base::Duration max_ = std::chrono::seconds(30);
  double mul_ = 2;
  base::Duration cur_ = std::chrono::milliseconds(100);  // the ceiling of the next pause
};

// Whether an outcome (`status` 0 when no response came, `err` the transport error) is worth
// another request: 5xx and 429; an unexpected end of the stream; a connection the system
// reports refused or reset (`is_connection_error`); an error that says it is temporary; else
// the same questions of the error it wraps.
bool ShouldRetry(int status, const base::Error& err, const std::function<bool(const base::Error&)>& is_connection_error);

// Grants at most 5 retries, that is at most 6 requests per read.
class Retryer {
 public:
  Retryer(Backoff backoff, std::function<bool(const base::Error&)> is_connection_error)
      : backoff_(std::move(backoff)), is_connection_error_(std::move(is_connection_error)) {}
  // The pause before the next request, or nothing when the outcome is final.
  std::optional<base::Duration> Retry(int status, const base::Error& err);

 private:
  Backoff backoff_;
  std::function<bool(const base::Error&)> is_connection_error_;
  int retries_ = 0;  // granted so far
};

}  // namespace cloud::auth::metadata::internal
