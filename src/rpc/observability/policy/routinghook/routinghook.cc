/*
 * Builds the routing identity on the first call and hands every caller a reference to that same
 * object.
 */
#include "rpc/observability/policy/routinghook/routinghook.h"

#include "base/log/log.h"
#include "host/ostrelletlib/ostrelletlib.h"

namespace rpc::observability::policy::routinghook {

const Identity& RoutingIdentity() {
  // A local static is initialised once even when threads race, so the names are read and logged
  // once. The object is never deleted, so references to it stay valid until the process ends.
  static const Identity* const identity = [] {
    auto* made = new Identity{host::ostrelletlib::OstrelJob(), host::ostrelletlib::OstrelUser()};
    base::log::Infof("routinghook: Initialized with OstrelJob=%q, OstrelUser=%q", made->ostrel_job,
                     made->ostrel_user);
    return made;
  }();
  return *identity;
}

}  // namespace rpc::observability::policy::routinghook
