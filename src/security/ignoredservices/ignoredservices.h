// ignoredservices: the services that the RPC security policy leaves alone (their requests run
// without a validated security context), an option of the process. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace security::ignoredservices {

// Declares "rpc_security_policy_ignored_services" with the built-in infrastructure services as
// its default. Later calls do nothing.
void Init();

// The option's value; the built-in list until Init() declares it.
std::vector<std::string> IgnoredServices();

}  // namespace security::ignoredservices
