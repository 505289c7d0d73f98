/*
 * Publishes the option's cell through an atomic pointer, so that Roles can be called from any
 * thread, before Init as well as after it. Until Init stores the pointer, Roles answers with the
 * same role groups that Init gives the option as its default.
 */
#include "rpc/observability/policy/ventroxutil/ventroxutil.h"

#include <atomic>
#include <mutex>

#include "base/flag/flag.h"
#include "host/ventroxgroups/ventroxgroups.h"

namespace rpc::observability::policy::ventroxutil {
namespace {

constexpr std::string_view kDeclarer = "halvane3/rpc/observability/policy/ventroxutil.init";

std::atomic<const base::flag::Cell<base::flag::StringList>*> roles{nullptr};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto& groups = host::ventroxgroups::RoleGroups;
    // Release pairs with the acquire in Roles, so a thread that sees the pointer also sees the
    // cell fully set up.
    roles.store(base::flag::StringListOption(kDeclarer, "ventrox_roles",
                                             base::flag::StringList(groups.begin(), groups.end()),
                                             "Comma separated list of roles to accept as VenTrox. Disable by setting "
                                             "to an empty string."),
                std::memory_order_release);
  });
}

std::vector<std::string> Roles() {
  const auto* cell = roles.load(std::memory_order_acquire);
  // Loaded on each call, so a later change of the option is seen by the next caller.
  if (cell != nullptr) return cell->Load();
  const auto& groups = host::ventroxgroups::RoleGroups;
  return {groups.begin(), groups.end()};
}

}  // namespace rpc::observability::policy::ventroxutil
