#include "cloud/auth/internal/retry/retry.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "base/eof.h"
#include "cloud/platform/http/errors.h"

namespace cloud::auth::internal::retry {
namespace {

// True when this link itself, not one of its causes, is the unexpected-end sentinel.
bool IsUnexpectedEOFLink(const base::Error& err) {
  return base::Is(err, base::kErrUnexpectedEOF) && !base::Is(err.cause(), base::kErrUnexpectedEOF);
}

template <class T>
T OrFallback(T value, T fallback) {
  return value < T(1) ? fallback : value;
}

}  // namespace

std::int64_t UniformDraw(std::int64_t n) {
  static std::mutex mu;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(n, 1) - 1)(generator);
}

base::Duration DefaultBackoff::Pause() {
  const base::Duration pause = base::Duration(1) + base::Duration(draw_(std::max<std::int64_t>(cur_.count(), 1)));
  // Compared before the conversion: a product beyond the range of durations, or not a number,
  // would not convert to one.
  const double next = static_cast<double>(cur_.count()) * mul_;
  cur_ = next < static_cast<double>(max_.count()) ? base::Duration(static_cast<std::int64_t>(next)) : max_;
  return pause;
}

bool ShouldRetry(int status, const base::Error& err) {
  if (status >= 500 && status <= 599) return true;
  for (base::Error e = err; e; e = e.cause()) {
    if (IsUnexpectedEOFLink(e)) return true;
    if (platform::http::IsConnectionError(e)) return true;
    if (base::IsTemporary(e)) return true;
  }
  return false;
}

Retryer::Retryer(const Settings& settings, Draw draw)
    : backoff_(OrFallback(settings.initial_pause, base::Duration(std::chrono::milliseconds(100))),
               OrFallback(settings.max_pause, base::Duration(std::chrono::seconds(30))),
               OrFallback(settings.multiplier, 2.0), draw ? std::move(draw) : Draw(UniformDraw)),
      max_retries_(OrFallback(settings.max_retries, 5)) {}

std::optional<base::Duration> Retryer::Retry(int status, const base::Error& err) {
  if (status == 200) return std::nullopt;
  if (!ShouldRetry(status, err) || retries_ >= max_retries_) return std::nullopt;
  ++retries_;
  return backoff_.Pause();
}

base::Error Sleep(const base::ContextPtr& ctx, base::Duration pause) { return base::SleepFor(ctx, pause); }

}  // namespace cloud::auth::internal::retry
