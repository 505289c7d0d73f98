/*
 * Keeps two process-wide limiters, one per call direction, behind pointers so that tests can
 * replace them. The start-up hook copies the option's value into both.
 */
#include "privacy/privacycontext/limiters.h"

#include <memory>
#include <mutex>

#include "base/registry/registry.h"
#include "privacy/wrapper/options.h"

namespace privacy::privacycontext {
namespace {

std::unique_ptr<base::rate::Sometimes>& Outgoing() {
  // The pointer is never freed, so the limiter stays usable while the process exits.
  static auto* limiter = new std::unique_ptr<base::rate::Sometimes>(std::make_unique<base::rate::Sometimes>());
  return *limiter;
}

std::unique_ptr<base::rate::Sometimes>& Incoming() {
  static auto* limiter = new std::unique_ptr<base::rate::Sometimes>(std::make_unique<base::rate::Sometimes>());
  return *limiter;
}

}  // namespace

base::rate::Sometimes& OutgoingMissingProductIdLimiter() { return *Outgoing(); }
base::rate::Sometimes& IncomingMissingProductIdLimiter() { return *Incoming(); }

void SetMissingProductIdLimits() {
  // Read once per run of the hook: a later change of the option does not reach the limiters by
  // itself.
  const std::int64_t first = wrapper::DebugLogMissingProductIdsOption()->Load();
  OutgoingMissingProductIdLimiter().First = first;
  IncomingMissingProductIdLimiter().First = first;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { halvane::registry::RegisterInit(SetMissingProductIdLimits); });
}

// Destroys the old limiters, so references taken earlier from the accessors dangle.
void ResetMissingProductIdLimitersForTest() {
  Outgoing() = std::make_unique<base::rate::Sometimes>();
  Incoming() = std::make_unique<base::rate::Sometimes>();
}

}  // namespace privacy::privacycontext
