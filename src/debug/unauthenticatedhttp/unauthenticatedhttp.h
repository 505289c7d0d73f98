// unauthenticatedhttp: the options that govern unauthenticated requests to the page server,
// and the facts its checks use: whether the process runs as a cluster task and the maker's
// private IPv6 network, which holds the local node's address.
//
// Init declares the options and records the facts; Settings() is read from any thread after it.
#pragma once

#include "base/flag/cell.h"
#include "base/flag/kinds.h"
#include "base/result.h"
#include "host/deployment/deployment.h"
#include "host/iptools/iptools.h"

namespace debug::unauthenticatedhttp {

struct Settings {
  const base::flag::Cell<base::flag::StringList>* allowlist = nullptr;             // unauthenticated_http_allowlist
  const base::flag::Cell<base::flag::StringList>* healthcheck_prefixes = nullptr;  // ..._healthcheck_prefixes
  const base::flag::Cell<bool>* enforce_allowlist = nullptr;                // ..._enforce_allowlist
  const base::flag::Cell<bool>* always_block_local_connections = nullptr;  // ..._always_block_local_connections
  const base::flag::Cell<bool>* always_verify = nullptr;                   // ..._always_verify
  bool in_cluster_task = false;
  host::iptools::IPNet private_network;
};

// Declares the five options and records the facts. A private network that does not parse, or
// that does not hold the local node's address, panics.
void Init();

// The private network of the deployment `v`: an IPv6 network that holds the local node's
// address. Fails on a network that does not parse ("invalid CIDR address: <text>"), is no IPv6
// network, or does not hold the address.
base::Result<host::iptools::IPNet> CheckedPrivateNetwork(const host::deployment::Values& v);

// What Init made. REQUIRES: Init has run.
const Settings& Get();

}  // namespace debug::unauthenticatedhttp
