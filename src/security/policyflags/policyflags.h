// policyflags: the options that switch the RPC security policy on (enforced) and its legacy
// dark launch. Thread-safe.
#pragma once

#include "base/flag/cell.h"

namespace security::policyflags {

// Declares "rpc_use_rpc_security_policy" and "rpc_darklaunch_rpc_security_policy" (both default
// false). Later calls do nothing.
void Init();

// The options' cells; each holds its default until Init() declares it.
const base::flag::Cell<bool>* UseRpcSecurityPolicy();
const base::flag::Cell<bool>* DarklaunchRpcSecurityPolicy();

}  // namespace security::policyflags
