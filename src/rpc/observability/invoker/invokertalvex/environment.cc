#include "rpc/observability/invoker/invokertalvex/invokertalvex.h"

#include <atomic>
#include <mutex>

#include "host/hostname/hostname.h"
#include "rpc/observability/invoker/invokertalvex/internal/flag.h"

// The environment flag lives apart from NewHandle, so that start-up, which only sets the flag,
// does not link the invoker schema.
namespace rpc::observability::invoker::invokertalvex {

std::atomic<bool>& internal::EnvironmentFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool IsEnvironmentHost(std::string_view hostname) { return hostname.size() >= 4 && hostname.starts_with("pdl-"); }

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto name = host::hostname::Hostname();
    internal::EnvironmentFlag().store(name && IsEnvironmentHost(*name));
  });
}

bool InEnvironment() { return internal::EnvironmentFlag().load(std::memory_order_relaxed); }

std::function<void()> SetInEnvironmentForTest(bool in) {
  const bool old = internal::EnvironmentFlag().exchange(in);
  return [old] { internal::EnvironmentFlag().store(old); };
}

}  // namespace rpc::observability::invoker::invokertalvex
