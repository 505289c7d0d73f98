/*
 * Reads the machine's time zone and host name and answers from them for the page.
 * LoadPageEnvironment fills two process-wide values, an atomic flag and a string under a mutex,
 * and ShortHostName and ZoneTime only read them. Before the load the flag is false, so ZoneTime
 * already tries the local zone.
 */
#include "debug/requestz/page_env.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/log/log.h"
#include "base/os/time.h"
#include "host/os/os.h"

namespace debug::requestz {
namespace {

constexpr auto kFallbackOffset = std::chrono::hours(-8);

std::atomic<bool> zone_fallback{false};

std::mutex host_mu;
std::string& Host() {  // guarded by host_mu
  static auto* host = new std::string;
  return *host;
}

}  // namespace

void LoadPageEnvironment() {
  ::tzset();
  zone_fallback.store(!base::os::LocalTime(std::time(nullptr)));

  std::string short_name;
  if (base::Result<std::string> name = host::os::Hostname(); !name) {
    base::log::Warningf("requestz: cannot read the host name: %v", name.error());
  } else {
    short_name = *name;
    if (const std::size_t dot = short_name.find('.'); dot != std::string::npos && dot != 0) short_name.resize(dot);
  }
  // Taken only now, so no reader waits for the host name lookup or the logging.
  std::lock_guard lock(host_mu);
  Host() = std::move(short_name);
}

std::string ShortHostName() {
  std::lock_guard lock(host_mu);
  return Host();
}

std::tm ZoneTime(base::TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  if (!zone_fallback.load(std::memory_order_relaxed)) {
    if (const std::optional<base::os::LocalCivilTime> local = base::os::LocalTime(secs)) return local->tm;
  }
  // Shifts the instant and reads it as UTC: second 0 becomes -28800, shown as 16:00 on 31 December
  // 1969.
  const std::time_t west = secs + std::chrono::seconds(kFallbackOffset).count();
  return base::os::UtcTime(west).value_or(std::tm{});
}

}  // namespace debug::requestz
