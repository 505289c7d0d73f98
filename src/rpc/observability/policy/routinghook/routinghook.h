// routinghook: the routing identity of this task (its cluster job and user names), computed on
// first use from the cluster-task environment and kept. Any thread.
#pragma once

#include <string>

namespace rpc::observability::policy::routinghook {

struct Identity {
  std::string ostrel_job;
  std::string ostrel_user;
};

// The identity, computed (and logged at INFO: "routinghook: Initialized with OstrelJob=%q,
// OstrelUser=%q") by the first caller; empty names outside a cluster task.
const Identity& RoutingIdentity();

}  // namespace rpc::observability::policy::routinghook
