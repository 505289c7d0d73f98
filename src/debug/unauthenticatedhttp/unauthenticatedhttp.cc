/*
 * Keeps the option cells and the checked deployment facts in one process-wide Settings, which Init
 * fills and Get hands out read-only. Init writes it without a lock, so it must finish before other
 * threads call Get. The network goes through CheckedPrivateNetwork first, and a failure there
 * stops Init with a panic.
 */
#include "debug/unauthenticatedhttp/unauthenticatedhttp.h"

#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/flag/flag.h"
#include "base/panic.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace debug::unauthenticatedhttp {

namespace {

constexpr std::string_view kDeclarer = "halvane3/debug/unauthenticatedhttp.init";

Settings& State() {
  static auto* settings = new Settings();
  return *settings;
}

// True when `address` is an address of `network`, of the same family.
bool InNetwork(const host::iptools::IPNet& network, std::string_view address) {
  const std::optional<base::Bytes> ip = host::iptools::ParseIP(address);
  // Refuses an address of another length before the loop, which uses the address's size to index
  // the network's bytes.
  if (!ip || ip->size() != network.ip.size()) return false;
  for (std::size_t i = 0; i < ip->size(); ++i) {
    // The masked side has zero host bits, so network.ip must have them cleared too. For a /64,
    // bytes 0 to 7 must match and bytes 8 to 15 compare as zero.
    if (((*ip)[i] & network.mask[i]) != network.ip[i]) return false;
  }
  return true;
}

}  // namespace

base::Result<host::iptools::IPNet> CheckedPrivateNetwork(const host::deployment::Values& v) {
  base::Result<host::iptools::IPNet> network = host::iptools::ParseCIDR(v.private_network);
  if (!network) return network;
  if (network->ip.size() != 16) return base::Fail(base::Error("private network " + v.private_network + " is not IPv6"));
  if (!InNetwork(*network, v.local_node_address)) {
    return base::Fail(base::Error("the local node's address " + v.local_node_address +
                                  " is not in the private network " + v.private_network));
  }
  return network;
}

void Init() {
  namespace flag = base::flag;
  // The options are kept as cells, so readers see later changes through Load; the cluster fact and
  // the network are fixed here.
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
  base::Result<host::iptools::IPNet> network = CheckedPrivateNetwork(host::deployment::Get());
  if (!network) base::Panic(network.error().message());
  // Reached only with a valid network, since the panic above must not return.
  s.private_network = *std::move(network);
}

// Before Init the cell pointers are null and must not be dereferenced.
const Settings& Get() { return State(); }

}  // namespace debug::unauthenticatedhttp
