/*
 * Builds one process-wide rate limiter on demand and sends error lines through it.
 */
#include "rpc/client/client_log.h"

#include <chrono>

#include "base/log/log.h"
#include "base/rate/sometimes.h"

namespace rpc {

base::rate::Sometimes& debugLogSometimes() {
  // The object is never deleted, so it stays usable by threads still logging while the process
  // exits.
  static base::rate::Sometimes* const s = [] {
    auto* p = new base::rate::Sometimes;
    p->Interval = std::chrono::seconds(300);
    return p;
  }();
  return *s;
}

void logDebugLogFailure(const std::string& line) {
  debugLogSometimes().Do([&] { base::log::Error(line); });
}

}  // namespace rpc
