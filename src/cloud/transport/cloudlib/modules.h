// The values that the telemetry exporter, the cloud resource detector and the access-policy
// client support of the cloud libraries' module family set up; nothing else of those modules is
// part of this system (the resource-mapping module has nothing to set up).
//
// Thread-safe: each value is made on first use and never changed afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/transport/hurm/call_option.h"

namespace cloud::transport::cloudlib {

// The telemetry exporter's error for work handed to it after its shutdown.
inline constexpr base::Sentinel kErrExporterShutdown{"exporter is shutdown"};

// The telemetry exporter's User-Agent text: the telemetry library's product token and version,
// "; ", then the exporter's.
const std::string& ExporterUserAgent();

// A managed instance group's name, split by the resource detector:
// "projects/<p>/(zones|regions)/<location>/instanceGroupManagers/<name>".
struct InstanceGroupManager {
  std::string location_kind;  // "zones" or "regions"
  std::string location;
  std::string name;
};
// The parts of `name`, or nothing when it is not of that form.
std::optional<InstanceGroupManager> SplitInstanceGroupManager(std::string_view name);

// The access-policy client's default retry option: codes 4 (DEADLINE_EXCEEDED) and 14
// (UNAVAILABLE), with pauses from 100 ms growing by 1.3 up to 60 s.
const hurm::CallOptionPtr& AccessPolicyDefaultRetry();

}  // namespace cloud::transport::cloudlib
