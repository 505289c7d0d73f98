#include "security/ignoredservices/ignoredservices.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace security::ignoredservices {
namespace {

constexpr std::string_view kDeclarer = "halvane3/security/ignoredservices.init";

// The infrastructure services every server exports (placeholder names of the in-house
// framework's health checking, server status, HTTP and HTTP-over-RPC, byte and front-end
// streaming, stats collection and export, error reporting, web channel and load-balancing
// backend services).
std::vector<std::string> BuiltIn() {
  return {"halvane.infra.HealthChecking",   "halvane.infra.ServerStatus",      "halvane.infra.Http",
          "halvane.infra.HttpOverRpc",      "halvane.infra.ByteStream",        "halvane.infra.FrontendStream",
          "halvane.infra.StatsCollection",  "halvane.infra.StatsExport",       "halvane.infra.ErrorReporting",
          "halvane.infra.WebChannel",       "halvane.infra.LoadBalancerBackend", "halvane.infra.MonitoringExport"};
}

std::atomic<const base::flag::Cell<base::flag::StringList>*> declared{nullptr};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    declared.store(base::flag::StringListOption(
                       kDeclarer, "rpc_security_policy_ignored_services", BuiltIn(),
                       "Services ignored when applying RpcSecurityPolicy. Requests are processed without a "
                       "ValidatedSecurity, as if RpcSecurityPolicy were not enabled."),
                   std::memory_order_release);
  });
}

std::vector<std::string> IgnoredServices() {
  const auto* cell = declared.load(std::memory_order_acquire);
  return cell ? cell->Load() : BuiltIn();
}

}  // namespace security::ignoredservices
