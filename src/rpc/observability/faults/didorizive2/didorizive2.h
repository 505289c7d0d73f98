// DIDOrizive2, the fault-injection library: operators make chosen RPCs fail or slow down by
// rules, given in options or rule files, that the library validates and keeps in its store.
//
// Init() declares the library's options, reads ENABLE_DIDORIZIVE (the default of
// -enable_didorizive; a value that is no truth value ends the process with status 1), checks
// that the "RPC" status space is registered and registers the start-up callback, which applies
// -enable_didorizive, fixes off the switches whose options are off and loads the initial rules.
// Start-up thread only; runs once, later calls do nothing.
#pragma once

namespace rpc::observability::faults::didorizive2 {

void Init();

// The start-up callback that Init() registers.
void halvaneInit();

}  // namespace rpc::observability::faults::didorizive2
