// The seams of the metadata client to the platform: the two on-VM probes, the system-information
// hint, the classifier of connection errors and the random draw of the retry pauses. The hooks in
// force are replaced whole (tests do it through metadata/testing); every call reads them once.
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cloud/auth/metadata/internal/retry.h"
#include "cloud/platform/http/client.h"

namespace cloud::auth::metadata::internal {

// What the probes look for, read from the deployment values by the caller's thread, so that a
// probe still running after its caller has gone reads nothing shared.
struct ProbeTarget {
  std::string address;     // the probe address, "host" or "host:port"
  std::string dns_name;    // the metadata server's DNS name
  std::string user_agent;  // of the HTTP probe
};
ProbeTarget CurrentProbeTarget();

struct Hooks {
  // Whether the server at the probe address answers as the metadata server, asked through `hc`.
  std::function<bool(const platform::http::Client& hc, const base::ContextPtr& ctx, const ProbeTarget& target)>
      http_probe;
  // Whether the metadata server's DNS name resolves to the probe address.
  std::function<bool(const base::ContextPtr& ctx, const ProbeTarget& target)> dns_probe;
  // Whether the machine's product name suggests a cloud VM.
  std::function<bool()> system_info_hint;
  // The system's view of a connection failure worth retrying.
  std::function<bool(const base::Error&)> is_connection_error;
  Draw draw;
};

// The platform's own hooks.
const Hooks& PlatformHooks();
// The hooks in force: PlatformHooks() unless replaced. Never null.
std::shared_ptr<const Hooks> CurrentHooks();
// Replaces the hooks in force (null puts back the platform's) and returns the previous ones.
std::shared_ptr<const Hooks> ReplaceHooks(std::shared_ptr<const Hooks> hooks);

// The platform hooks themselves.
bool HTTPProbe(const platform::http::Client& hc, const base::ContextPtr& ctx, const ProbeTarget& target);
bool DNSProbe(const base::ContextPtr& ctx, const ProbeTarget& target);
// Whether the machine's product name suggests a cloud VM. Linux: the firmware's product name
// file, /sys/class/dmi/id/product_name; other POSIX systems have none, so the hint is false.
// Windows: RegistryProductNameSuggestsVM of "SYSTEM\HardwareConfig\Current".
bool SystemInfoHint();
// Whether a product name (as the firmware reports it) suggests a cloud VM: it begins, after
// surrounding white space is removed, with "Halvane".
bool ProductNameSuggestsVM(std::string_view product_name);
// Windows build only: whether the text value "SystemProductName" of the registry key `key`
// under HKEY_LOCAL_MACHINE, opened for reading and closed again after the read, suggests a cloud
// VM. A key or value that cannot be read, or a value that is no text, gives false.
bool RegistryProductNameSuggestsVM(std::string_view key);

}  // namespace cloud::auth::metadata::internal
