/*
 * Makes the shared clock on first use and never frees it, so static destruction cannot take it
 * from a cache.
 */
#include "host/fastcache/fastcache.h"

#include <chrono>

namespace host::fastcache {

const std::shared_ptr<slowclock::SlowClock>& ReloadClock() {
  static const auto* clock = new std::shared_ptr<slowclock::SlowClock>(slowclock::SlowClock::New(std::chrono::seconds(900)));
  return *clock;
}

}  // namespace host::fastcache
