/*
 * Holds four option values in one process-wide object and declares them on the flag registry. Init
 * first loads two of them from environment variables and then registers them, so the environment
 * supplies the default and a command-line value can still replace it. The accessors read the same
 * object that was registered, so they see a replacement without any further step.
 */
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"

#include <memory>
#include <mutex>

#include "base/env.h"
#include "base/flag/flag.h"
#include "base/log/log.h"

namespace rpc::observability::policy::rpcdefaults {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/policy/rpcdefaults.init";
constexpr const char* kDestOverrideVariable = "RPC_PROXY_DEST_OVERRIDE";
constexpr const char* kHeaderAsExtensionVariable = "RPC_PROXY_HEADER_AS_EXTENSION";

// The registry gets the two cells by address and the two proxy values as shared pointers, so this
// object must not move or die once Init has run. The cells start with the same values that Init
// passes as defaults, so reading them before Init gives the default answer.
struct Options {
  base::flag::Cell<bool> peer_use_requested_security_level{true};
  base::flag::Cell<bool> send_requested_security_level{false};
  std::shared_ptr<atomicflag::StringValue> proxy_dest_override = std::make_shared<atomicflag::StringValue>();
  std::shared_ptr<atomicflag::BoolValue> proxy_header_as_extension = std::make_shared<atomicflag::BoolValue>();
};

Options& Opts() {
  // Never deleted, so the cell addresses and the references handed out stay valid until the
  // process ends.
  static auto* options = new Options();
  return *options;
}

}  // namespace

void Init() {
  // A second call neither declares the options again nor rereads the environment.
  static std::once_flag once;
  std::call_once(once, [] {
    Options& o = Opts();
    base::flag::BoolVar(&o.peer_use_requested_security_level, kDeclarer, "rpc_peer_use_requested_security_level",
                        true,
                        "If true then the server will use the requested security level from the client when "
                        "determining whether to accept a connection or not.");
    base::flag::BoolVar(&o.send_requested_security_level, kDeclarer, "rpc_send_requested_security_level", false,
                        "If true then clients will send their requested security level information to the server. "
                        "This enables the server to get the client intended security level before any potential "
                        "upgrades.");
    (void)o.proxy_dest_override->Set(base::Getenv(kDestOverrideVariable));
    // The text from the environment is already stored here, so it shows as the option's default.
    // That Set also runs for empty text, so after Init a reader has to test for an empty string,
    // not just for a missing one.
    base::flag::Var(o.proxy_dest_override, kDeclarer, "rpc_proxy_dest_override",
                    "If set (not the empty string), overrides the proxy destination with this proxy address instead "
                    "of the local IP addresses. This can also be set via the RPC_PROXY_DEST_OVERRIDE environment "
                    "variable. Format is 'host:port'.");
    const std::string as_extension = base::Getenv(kHeaderAsExtensionVariable);
    // Empty text is no truth value and would fail in Set, so it is skipped: the option stays false
    // and no warning is logged.
    if (!as_extension.empty()) {
      // A failed Set has already stored false, so the warning only reports it and start-up goes
      // on. "on" gives false with a warning, "1" gives true without one.
      if (base::Error err = o.proxy_header_as_extension->Set(as_extension)) {
        base::log::Warningf("%s=%q is not a truth value, taken as false: %v", kHeaderAsExtensionVariable,
                            as_extension, err);
      }
    }
    base::flag::Var(o.proxy_header_as_extension, kDeclarer, "rpc_proxy_header_as_request_extension",
                    "If true, the proxy header information is sent as a request extension instead of a string "
                    "prepended to the connection. This feature can also be enabled via the "
                    "RPC_PROXY_HEADER_AS_EXTENSION environment variable. This is intended to be set in combination "
                    "with --rpc_proxy_dest_override. As of 2025 this is a HIGHLY EXPERIMENTAL feature that is likely "
                    "to change in backwards incompatible ways with no notice.");
  });
}

bool PeerUseRequestedSecurityLevel() { return Opts().peer_use_requested_security_level.Load(); }
bool SendRequestedSecurityLevel() { return Opts().send_requested_security_level.Load(); }
// Refers to the live value, so each Load through it sees the latest Set.
const atomicflag::StringValue& ProxyDestOverride() { return *Opts().proxy_dest_override; }
const atomicflag::BoolValue& ProxyHeaderAsRequestExtension() { return *Opts().proxy_header_as_extension; }

}  // namespace rpc::observability::policy::rpcdefaults
