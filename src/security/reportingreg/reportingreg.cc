/*
 * Holds the process's current usage reporter behind a mutex and falls back to one shared null
 * reporter when none is set. Callers get their own shared_ptr, so a report runs outside the lock
 * and a replaced reporter lives until its last user lets go.
 */
#include "security/reportingreg/reportingreg.h"

#include <chrono>
#include <mutex>

#include "base/log/log.h"

namespace security::reportingreg {
namespace {

struct Installed {
  std::mutex mu;
  std::shared_ptr<UsageReportingInterface> reporter;
};

Installed& Registry() {
  static auto* installed = new Installed();
  return *installed;
}

std::shared_ptr<UsageReportingInterface> NullReporter() {
  // One instance serves every fallback, so the limit on complaints holds for the process and not
  // per lookup. It is never destroyed, which keeps reports made during exit valid.
  static auto* reporter = new std::shared_ptr<UsageReportingInterface>(std::make_shared<NullUsageReporter>());
  return *reporter;
}

}  // namespace

NullUsageReporter::NullUsageReporter(std::shared_ptr<const base::Clock> clock) {
  complain_.Interval = std::chrono::minutes(10);
  complain_.TimeSource = std::move(clock);
}

void NullUsageReporter::ReportRestrictionUsage(const security_rpc_restrictions::PermissionUsageReport&,
                                               std::string_view, std::string_view) {
  complain_.Do([] { base::log::Errorf("ReportRestrictionUsage called on an uninitialized reporter. This should never happen."); });
}

std::shared_ptr<UsageReportingInterface> Reporter() {
  Installed& r = Registry();
  std::lock_guard lock(r.mu);
  return r.reporter ? r.reporter : NullReporter();
}

void SetReporter(std::shared_ptr<UsageReportingInterface> reporter) {
  Installed& r = Registry();
  std::lock_guard lock(r.mu);
  r.reporter = std::move(reporter);
}

}  // namespace security::reportingreg
