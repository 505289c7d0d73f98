// The agents'-environment flag behind InEnvironment, shared by the package's two files.
#pragma once

#include <atomic>

namespace rpc::observability::invoker::invokertalvex::internal {

std::atomic<bool>& EnvironmentFlag();

}  // namespace rpc::observability::invoker::invokertalvex::internal
