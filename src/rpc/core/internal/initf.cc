/*
 * Logs a start-up line at once when the registry is initialised, and otherwise hands the same work
 * to RegisterInit.
 */
#include "rpc/core/internal/initf.h"

#include "base/log/log.h"
#include "base/registry/registry.h"

namespace rpc::internal {
namespace {

void LogAtVerbosity2(const std::source_location& where, const std::function<std::string()>& line) {
  if (auto v = base::log::VDepth(where, 2)) v.InfoDepth(where, line());
}

}  // namespace

void Initf(const std::source_location& where, std::function<std::string()> line) {
  if (halvane::registry::Initialized()) {
    LogAtVerbosity2(where, line);
    return;
  }
  // The closure owns copies of both values because it can run after this call returns.
  halvane::registry::RegisterInit([where, line = std::move(line)] { LogAtVerbosity2(where, line); });
}

}  // namespace rpc::internal
