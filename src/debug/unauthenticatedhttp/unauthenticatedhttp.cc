#include "debug/unauthenticatedhttp/unauthenticatedhttp.h"

#include "base/flag/flag.h"
#include "base/panic.h"
#include "host/deployment/deployment.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace debug::unauthenticatedhttp {

namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/unauthenticatedhttp.init";

Settings& State() {
  static auto* settings = new Settings();
  return *settings;
}

}  // namespace

void Init() {
  namespace flag = base::flag;
  Settings& s = State();
  s.allowlist = flag::StringListOption(kDeclarer, "unauthenticated_http_allowlist", {},
                                       "Path prefixes to allowlist for unauthenticated HTTP");
  s.healthcheck_prefixes = flag::StringListOption(
      kDeclarer, "unauthenticated_http_healthcheck_prefixes", {},
      "List of custom http health check request path prefixes (does not include /healthz)");
  s.enforce_allowlist = flag::Bool(kDeclarer, "unauthenticated_http_enforce_allowlist", false,
                                   "Controls whether unauthenticated_http_allowlist is enforced [Only works on Ostrel]");
  s.always_block_local_connections = flag::Bool(
      kDeclarer, "unauthenticated_http_always_block_local_connections", false,
      "Always blocks local unauthenticated HTTP connections for testing purposes; otherwise they are normally allowed");
  s.always_verify = flag::Bool(kDeclarer, "unauthenticated_http_always_verify", false,
                               "Always enforce the unauthenticated HTTP check; otherwise it is only active on Ostrel");
  s.in_cluster_task = host::ostrelletlib::InClusterTask();
  const host::deployment::Values& deployment = host::deployment::Get();
  base::Result<IPv6Network> network = ParseIPv6Network(deployment.private_network);
  if (!network) base::Panic(network.error().message());
  if (!network->Contains(deployment.local_node_address)) {
    base::Panic("the local node's address " + deployment.local_node_address + " is not in the private network " +
                deployment.private_network);
  }
  s.private_network = *network;
}

const Settings& Get() { return State(); }

}  // namespace debug::unauthenticatedhttp
