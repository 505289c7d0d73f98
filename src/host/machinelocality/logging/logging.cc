/*
 * Keeps log lines produced before start-up and hands them to the leveled logger when the start-up
 * hook runs. Buffer formats and stamps a line at once, so it keeps the time and place of the
 * original call, and appends it to one process-wide list that WriteOutBuffer later drains. The
 * hook is registered by Init, which therefore has to be called for the lines to come out.
 */
#include "host/machinelocality/logging/logging.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/os/time.h"
#include "base/registry/registry.h"

namespace host::machinelocality::logging {
namespace {

struct PreStartBuffer {
  std::mutex mu;
  std::shared_ptr<const base::Clock> clock = base::RealClock();  // guarded by mu
  std::vector<std::string> lines;                                 // guarded by mu
};

// Allocated on first use and never freed, so code that logs during static destruction still finds
// a live mutex and list.
PreStartBuffer& Pending() {
  static auto* buffer = new PreStartBuffer();
  return *buffer;
}

// "MMDD hh:mm:ss.uuuuuu" in local time.
std::string LocalStamp(base::TimePoint t) {
  const auto since_epoch = t.time_since_epoch();
  // Rounding down, not toward zero, keeps the microseconds from 0 to 999999 even before 1970:
  // -0.25 s gives second -1 and 750000 microseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
  const std::optional<base::os::LocalCivilTime> zoned = base::os::LocalTime(seconds.count());
  // Without a local time the zeroed tm prints as "0100 00:00:00", still followed by the real
  // microseconds.
  const std::tm local = zoned ? zoned->tm : std::tm{};
  return base::Sprintf("%02d%02d %02d:%02d:%02d.%06d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, micros);
}

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void WriteOutBuffer() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(Pending().mu);
    // The swap empties the shared list under the lock, and logging happens after its release, so
    // the logger never runs with this mutex held.
    lines.swap(Pending().lines);
  }
  for (const std::string& line : lines) base::log::Infof("(pre halvane init logging) %s", line);
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { halvane::registry::RegisterInit(WriteOutBuffer); });
}

void SetClockForTest(std::shared_ptr<const base::Clock> clock) {
  std::lock_guard lock(Pending().mu);
  Pending().clock = std::move(clock);
}

namespace internal {

bool Started() { return halvane::registry::Initialized(); }

void Buffer(Level level, const std::source_location& where, const std::string& message) {
  const std::string_view name = level == Level::kInfo ? "Info" : "Error";
  const std::string_view file = where.file_name() != nullptr ? BaseName(where.file_name()) : "";
  const bool known = !file.empty();
  PreStartBuffer& buffer = Pending();
  // Held while the clock is read as well as for the append, because SetClockForTest may replace
  // the clock from another thread.
  std::lock_guard lock(buffer.mu);
  buffer.lines.push_back(base::Sprintf("%s %c%s %s:%d] %s", name, name[0], LocalStamp(buffer.clock->Now()),
                                       known ? file : "???", known ? where.line() : 1, message));
}

}  // namespace internal
}  // namespace host::machinelocality::logging
