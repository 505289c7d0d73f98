// invokertalvex: whether this process runs inside the execution environment for automated
// agents, and the stats-tag handle that carries the invoker tags of its calls.
//
// Init() reads the host name once to set the environment flag; the flag is read without a lock
// from any thread afterwards. NewHandle is pure.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "debug/talvex/talvex.h"
#include "rpc/observability/invoker/invokerinfo/invokerinfo.pb.h"

namespace rpc::observability::invoker::invokertalvex {

// Sets the environment flag from the host name. Start-up thread only; once.
void Init();

// Whether a host of that name belongs to the environment: at least 4 characters, "pdl-" first.
bool IsEnvironmentHost(std::string_view hostname);

// The environment flag.
bool InEnvironment();

// For tests: sets the flag; the returned function puts back the value it had.
std::function<void()> SetInEnvironmentForTest(bool in);

// A handle holding `handle`'s tags (when given) and the five invoker tags, "unknown" standing
// for what `info` (null for none) lacks: environment ("pondrel" inside it), agent, data set,
// trajectory (root session id) and experiment id.
std::shared_ptr<const debug::talvex::Handle> NewHandle(const std::shared_ptr<const debug::talvex::Handle>& handle,
                                                       const ::invokerinfo::InvokerInfo* info);

}  // namespace rpc::observability::invoker::invokertalvex
