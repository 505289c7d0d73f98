// The owner of the machine this server runs on, as the machine-identity file names it, looked up
// once by the server's start-up work and read by anyone afterwards. Thread-safe.
#pragma once

#include <string>

namespace security::hvkt {
struct PathSpec;
}  // namespace security::hvkt

namespace rpc {

// The stored owner: empty until the lookup has run, and when it failed.
std::string MachineOwner();

// Looks the owner up in the identity file that `spec` names and stores it, without the
// user-database prefix when it has one; a failure is logged at INFO ("Got error when getting
// machine owner: ...") and stores the empty owner.
void lookupMachineOwner(const security::hvkt::PathSpec& spec);

}  // namespace rpc
