/*
 * Makes each shared value once, inside the function that returns it, and splits instance group
 * names with a pattern compiled on first use. Function-local statics make the first call
 * thread-safe, and since the objects are never deleted, the returned references stay valid even
 * during static destruction.
 */
#include "cloud/transport/cloudlib/modules.h"

#include <re2/re2.h>

#include <chrono>

namespace cloud::transport::cloudlib {
namespace {

// Product tokens and versions of the exporter's User-Agent.
constexpr std::string_view kTelemetryToken = "halvane-telemetry";
constexpr std::string_view kTelemetryVersion = "1.44.0";
constexpr std::string_view kExporterToken = "halvane-cloud-metric-exporter";
constexpr std::string_view kExporterVersion = "0.61.0";

}  // namespace

const std::string& ExporterUserAgent() {
  static const auto* agent = new std::string(std::string(kTelemetryToken) + " " + std::string(kTelemetryVersion) +
                                             "; " + std::string(kExporterToken) + " " +
                                             std::string(kExporterVersion));
  return *agent;
}

std::optional<InstanceGroupManager> SplitInstanceGroupManager(std::string_view name) {
  // Each segment needs at least one character and cannot contain a slash, so extra or empty
  // segments do not match.
  static const auto* pattern =
      new re2::RE2("^projects/[^/]+/(zones|regions)/([^/]+)/instanceGroupManagers/([^/]+)$");
  InstanceGroupManager parts;
  if (!re2::RE2::FullMatch(name, *pattern, &parts.location_kind, &parts.location, &parts.name)) {
    return std::nullopt;
  }
  return parts;
}

const hurm::CallOptionPtr& AccessPolicyDefaultRetry() {
  static const auto* option = new hurm::CallOptionPtr(hurm::WithRetry([] {
    // Runs again for each retryer, so a call starts at 100 ms whatever pause earlier calls
    // reached.
    return hurm::OnCodes({4, 14}, hurm::Backoff(std::chrono::milliseconds(100), std::chrono::seconds(60), 1.3));
  }));
  return *option;
}

}  // namespace cloud::transport::cloudlib
