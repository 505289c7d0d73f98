// The opt-in to the newer RPC stack (ZelRPC): the naming-service targets that opt in to or out
// of it (option zelrpc_targets), a rollout configuration of targets with per-cell percentages,
// and the control-plane server addresses of hosts in edge clusters, derived from the host's
// locality.
//
// A target is "zirle:<service>", the service not empty and holding no "*" but as its last
// character; "!" before it opts out. Options are written only on the start-up thread; the
// once-computed values may be asked from any thread.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flag/cell.h"
#include "base/flag/flagset.h"
#include "base/flag/value.h"
#include "base/result.h"
#include "host/machinelocality/client.h"
#include "host/proto/locality.pb.h"

namespace rpc {

bool IsValidHXRVTarget(std::string_view text);
// "!" followed by a valid target.
bool IsValidHXRVTargetWithNotPrefix(std::string_view text);

// The value of zelrpc_targets: comma-separated targets, blanks trimmed, each a valid target
// (optionally with "!") or one of "*", "!*" and "NON_PROD_KWEM_YUX_PILOT"; empty pieces and
// "KWEM-SCAFFOLDING-PILOT" are skipped, and no target may come twice (with or without "!").
// A refused text leaves the list unchanged.
class ZelRPCTargetListValue final : public base::flag::Value {
 public:
  std::vector<std::string> Load() const { return targets_.Load(); }
  std::any Get() const override { return Load(); }
  base::Error Set(std::string_view text) override;
  // The targets joined by ",".
  std::string String() const override;

 private:
  base::flag::Cell<std::vector<std::string>> targets_;
};

// The targets of a text-format ZelRpcRolloutConfig that this task takes: outside a cluster task
// (or without OSTREL_CELL) every one; in one, those whose cell configuration lists "*" or the
// task's cell with a percentage above the task's percentile (0 to 99, from its job name).
// Errors: "failed to parse hardcoded ZelRPC config: %w", and "invalid target %q: ..." for a
// target that is neither valid nor valid with "!".
base::Result<std::vector<std::string>> ParseHardcodedZelRPCConfig(std::string_view text);

// What the edge-cluster address expansion asks of the host environment.
struct EdgeHostLookups {
  std::function<base::Result<std::string>()> hostname;
  std::function<host::locality::Host::Kind(std::string_view)> classify;
  std::function<base::Result<host::machinelocality::ValuePtr>(std::string_view, host::locality::LocalityKind)> lookup;
};
// The machine's host name, ClassifyHostname and the default locality client.
EdgeHostLookups SystemEdgeHostLookups();

// The control-plane server addresses for this host: for an edge-compute or network-control
// cluster one local address ending in the cluster; for other production hosts one address per
// built-in cell ending in the host's edge node name, joined by ","; empty when the locality
// gives none. "hostname %q is not in PROD" for other hosts; lookup errors are passed on.
base::Result<std::string> ExpandEdgeClusterXDSServerAddresses(const EdgeHostLookups& lookups);

// Declares zelrpc_enabled_in_edge_clusters, then zelrpc_targets, on `set`. Once, for the
// runtime's start-up.
void DeclareZelRPCOptions(base::flag::FlagSet& set);
// The targets of zelrpc_targets.
std::vector<std::string> ZelRPCTargets();

// Computed once, on first use: whether the newer stack is on in edge clusters (always, whatever
// the option says), the built-in rollout's targets (a configuration that does not parse ends
// the process) and the edge-cluster addresses with their error.
bool ZelRPCEnabledInEdgeClusters();
const std::vector<std::string>& HardcodedZelRPCTargets();
const base::Result<std::string>& EdgeClusterXDSServerAddresses();

}  // namespace rpc
