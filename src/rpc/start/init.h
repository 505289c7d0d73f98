// The start layer of the in-house RPC (rpc/start/): the runtime's start-up, the start-up steps of
// its parts and its status pages. It may use every layer.
//
// The in-house RPC runtime's start-up: rpc::Init() declares the runtime's options on the
// process-wide registry, reads the binary log's environment defaults, makes the fixed statuses
// and wire errors, the registries, codecs and background tasks of the runtime's parts, registers
// its debug pages, per-call hooks and work for the start-up and flush lists, and draws the
// server id. It runs before the command line is parsed, so objects built from option values here
// keep the defaults (Captured(), options.h).
#pragma once

namespace rpc {

// Start-up thread, after the packages of the observability and policy libraries; once (later
// calls do nothing). A binary-log environment value that does not parse ends the process with
// status 1.
void Init();

}  // namespace rpc
