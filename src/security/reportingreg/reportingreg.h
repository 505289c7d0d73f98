// reportingreg: where the RPC security layer reports the use of RPC restriction permissions.
// Until a reporter is installed the null reporter takes the reports and only complains, at most
// once every ten minutes. Thread-safe.
#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/rate/sometimes.h"
#include "security/proto/permission_usage.pb.h"

namespace security::reportingreg {

// Receives restriction-usage reports; called from any thread.
class UsageReportingInterface {
 public:
  virtual ~UsageReportingInterface() = default;
  // `protocol` is the call's RPC protocol, `peer` its peer.
  virtual void ReportRestrictionUsage(const security_rpc_restrictions::PermissionUsageReport& report,
                                      std::string_view protocol, std::string_view peer) = 0;
};

// Ignores the reports; logs "ReportRestrictionUsage called on an uninitialized reporter. This
// should never happen." at ERROR at most once every ten minutes of `clock` (null: the real one).
class NullUsageReporter : public UsageReportingInterface {
 public:
  explicit NullUsageReporter(std::shared_ptr<const base::Clock> clock = nullptr);
  void ReportRestrictionUsage(const security_rpc_restrictions::PermissionUsageReport& report,
                              std::string_view protocol, std::string_view peer) override;

 private:
  base::rate::Sometimes complain_;
};

// The installed reporter (the process's null reporter until SetReporter installs another).
std::shared_ptr<UsageReportingInterface> Reporter();
// Installs `reporter` (null puts the null reporter back).
void SetReporter(std::shared_ptr<UsageReportingInterface> reporter);

}  // namespace security::reportingreg
