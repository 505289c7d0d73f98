// The start-up of the in-house RPC framework for the RPC benchmarks, as the tool's start-up would
// run it, with the call binary log off (gRPC logs no calls unless configured) unless
// DEFAULT_BINARYINFO_GENERATION says how to set it. Start-up thread, once, before the benchmarks.
#pragma once

#include <cstdlib>

#include "base/env.h"
#include "base/flag/flag.h"
#include "base/status/init.h"
#include "rpc/observability/policy/rpcdefaults/rpcdefaults.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/rpcstatus/rpcstatus.h"
#include "rpc/start/init.h"

namespace bench {

inline void InitInhouseRpc() {
  base::status::Init();
  rpc::rpcstatus::Init();
  rpc::observability::policy::rpcdefaults::Init();
  rpc::observability::subsetting::subset::Init();
  rpc::observability::subsetting::ambrevel::Init();  // the client channel's default subsetter
  rpc::Init();
  if (base::Getenv("DEFAULT_BINARYINFO_GENERATION").empty() && base::flag::Set("rpc_binarylog", "false")) std::abort();
}

}  // namespace bench
