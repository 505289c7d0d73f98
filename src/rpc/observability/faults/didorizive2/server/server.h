// The server part of the fault-injection library: the switch of server-side injection, which
// follows -enable_didorizive2_server_side_injection until the part's start-up callback fixes it
// off (when the option is off at that moment). Init() declares the option and registers the
// callback; start-up thread only, once.
#pragma once

namespace rpc::observability::faults::didorizive2 {
class Switch;
}  // namespace rpc::observability::faults::didorizive2

namespace rpc::observability::faults::didorizive2::server {

void Init();

// The effective server-side switch; any thread may read it.
Switch& ServerSideSwitch();

}  // namespace rpc::observability::faults::didorizive2::server
