/*
 * Turns the seconds and nanos of a server's notice into a bounded wait.
 */
#include "rpc/conn/notice_backoff.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "rpc/proto/rpc.pb.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kMinWait = 100ms;
constexpr std::int64_t kMaxWaitSeconds = 300;
constexpr std::int32_t kMaxNanos = 999'999'999;

}  // namespace

std::optional<base::Duration> connectionFailureBackoff(const ConnectionFailureStatus& notice) {
  if (!notice.has_backoff()) return std::nullopt;
  const std::int64_t seconds = notice.backoff().seconds();
  const std::int32_t nanos = notice.backoff().nanos();
  if (seconds < 0 || (seconds == 0 && nanos < 0)) return std::nullopt;
  // Nanos are dropped here: 5 s and 900'000'000 ns give 5 s.
  if (seconds > 0) return std::chrono::seconds(std::min(seconds, kMaxWaitSeconds));
  // Seconds is 0 and nanos not negative here: 2'000'000'000 is cut to 999'999'999 ns, 0 is raised
  // to 100 ms.
  return std::max<base::Duration>(std::chrono::nanoseconds(std::min(nanos, kMaxNanos)), kMinWait);
}

}  // namespace rpc
