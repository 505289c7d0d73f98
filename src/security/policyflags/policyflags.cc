/*
 * Keeps two process-wide boolean cells and registers them as options with the flag library under
 * one declarer name. Init() and the accessors reach the same function-local cells, so a pointer
 * obtained before Init() refers to the very cell that is declared later.
 */
#include "security/policyflags/policyflags.h"

#include <mutex>
#include <string_view>

#include "base/flag/flag.h"

namespace security::policyflags {
namespace {

constexpr std::string_view kDeclarer = "halvane3/security/policyflags.init";

// Allocated on the first call and never deleted, so the cell outlives static destruction and does
// not depend on the initialisation order between source files.
base::flag::Cell<bool>* UseCell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}

base::flag::Cell<bool>* DarklaunchCell() {
  static auto* cell = new base::flag::Cell<bool>(false);
  return cell;
}

}  // namespace

void Init() {
  static std::once_flag once;
  // call_once registers each name once and makes concurrent callers wait until both options are
  // declared.
  std::call_once(once, [] {
    base::flag::BoolVar(UseCell(), kDeclarer, "rpc_use_rpc_security_policy", false,
                        "Enables the RPC-level security policy configured by the policy options (bundles, or the "
                        "legacy initial-policy options); without it those options do nothing. With it, server "
                        "start-up fails unless every exported service is covered by a policy.");
    base::flag::BoolVar(DarklaunchCell(), kDeclarer, "rpc_darklaunch_rpc_security_policy", false,
                        "Enables the deprecated legacy dark launch of the RPC security policy: incoming calls are "
                        "checked and metrics recorded, but the resulting ValidatedSecurity is not installed and "
                        "errors do not interrupt the call. It can be combined with rpc_use_rpc_security_policy to "
                        "enforce one policy while dark-launching another.");
  });
}

const base::flag::Cell<bool>* UseRpcSecurityPolicy() { return UseCell(); }
const base::flag::Cell<bool>* DarklaunchRpcSecurityPolicy() { return DarklaunchCell(); }

}  // namespace security::policyflags
