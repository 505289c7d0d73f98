/*
 * Decides after each attempt of a metadata read whether another follows and how long to wait
 * first. Retryer::Retry asks ShouldRetry about the outcome, counts the retry and takes its pause
 * from Backoff, whose ceiling grows with each pause.
 */
#include "cloud/auth/metadata/internal/retry.h"

#include <algorithm>
#include <random>

#include "base/eof.h"

namespace cloud::auth::metadata::internal {
namespace {

constexpr int kMaxRetries = 5;

// True when this link itself, not one of its causes, is the unexpected-end sentinel.
bool IsUnexpectedEOFLink(const base::Error& err) {
  return base::Is(err, base::kErrUnexpectedEOF) && !base::Is(err.cause(), base::kErrUnexpectedEOF);
}

}  // namespace

std::int64_t UniformDraw(std::int64_t n) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(generator);
}

base::Duration Backoff::Pause() {
  // The draw lies in [0, cur_), so the first pause runs from 1 ns to 100 ms. The next ceilings are
  // 200, 400, 800 and 1600 ms, so the five pauses of one read total at most 3.1 s.
  const base::Duration pause = base::Duration(1) + base::Duration(draw_(std::max<std::int64_t>(cur_.count(), 1)));
  cur_ = std::min(max_, base::Duration(static_cast<std::int64_t>(static_cast<double>(cur_.count()) * mul_)));
  return pause;
}

bool ShouldRetry(int status, const base::Error& err, const std::function<bool(const base::Error&)>& is_connection_error) {
  if (status >= 500 && status <= 599) return true;
  if (status == 429) return true;
  for (base::Error e = err; e; e = e.cause()) {
    if (IsUnexpectedEOFLink(e)) return true;
    if (is_connection_error && is_connection_error(e)) return true;
    if (base::IsTemporary(e)) return true;
  }
  return false;
}

std::optional<base::Duration> Retryer::Retry(int status, const base::Error& err) {
  if (status == 200) return std::nullopt;
  if (!ShouldRetry(status, err, is_connection_error_) || retries_ >= kMaxRetries) return std::nullopt;
  ++retries_;
  return backoff_.Pause();
}

}  // namespace cloud::auth::metadata::internal
