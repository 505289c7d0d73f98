// proxied: whether a request is exempt from the dependency-control checks of outgoing calls.
// Pure; any thread.
#pragma once

#include "base/context.h"
#include "debug/contextkey/key.h"

namespace rpc::observability::policy::proxied {

// The key under which a request context holds its exemption (a bool).
inline constexpr debug::contextkey::Key kExemptKey{"exempt_from_dependency_control_checks"};

// The marker a channel's outbound-ACL key holds when its calls are exempt.
struct ClientKey {};

// True when `ctx` holds the bool true under kExemptKey; false for any other value or none.
bool IsExempt(const base::ContextPtr& ctx);

// `parent` with the exemption set to `exempt`.
base::ContextPtr WithExempt(base::ContextPtr parent, bool exempt);

}  // namespace rpc::observability::policy::proxied
