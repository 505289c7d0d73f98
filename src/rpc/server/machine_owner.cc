/*
 * Keeps the owner in one process-wide state; the lookup works on a local string and locks only to
 * store it, so readers do not wait while the file is read.
 */
#include "rpc/server/machine_owner.h"

#include <mutex>

#include "base/log/log.h"
#include "security/hvkt/hvkt.h"

namespace rpc {
namespace {

struct OwnerState {
  std::mutex mu;
  std::string owner;  // guarded by mu
};

OwnerState& state() {
  // Never deleted, so threads still running at process exit can use it.
  static OwnerState* const s = new OwnerState();
  return *s;
}

}  // namespace

std::string MachineOwner() {
  std::lock_guard lock(state().mu);
  return state().owner;
}

void lookupMachineOwner(const security::hvkt::PathSpec& spec) {
  std::string owner;
  if (auto r = security::hvkt::Owner(spec)) {
    owner = std::move(*r);
    if (owner.starts_with(security::hvkt::kSorvikUserPrefix)) owner.erase(0, security::hvkt::kSorvikUserPrefix.size());
  } else {
    base::log::Infof("Got error when getting machine owner: %s", r.error());
  }
  std::lock_guard lock(state().mu);
  state().owner = std::move(owner);
}

}  // namespace rpc
