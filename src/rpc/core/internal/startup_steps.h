// The start-up steps of rpc::Init() that build the objects of other parts of the runtime. Each
// part's steps are defined in that part's own file (named in its group below) and read the
// option values they need from RuntimeOptions() or Captured() (options.h); a part that has not
// been built yet defines them empty. rpc::Init() calls them in its order, on the start-up
// thread, once each.
#pragma once

namespace rpc::internal {

// Binary logging of calls (binarylog_startup.cc).
// The constant enumeration values that binary-log entries point to.
void MakeBinaryLogEntryTypes();
// The binary-log queue (a 16 MiB budget) and its writer task.
void StartBinaryLogQueue();
// Declares rpc_log_full_messages.
void DeclareLogFullMessagesOption();
// Registers the binary-log flush with the process's flush list.
void RegisterBinaryLogFlush();
// Appends the binary-log payload-size hook and per-call hook, and registers the binary log's
// work for the server start-up routine.
void RegisterBinaryLogHooks();

// The host congestion monitor (congestion_startup.cc): made from Captured()'s interval and
// window (no ticker when the interval is not positive); takes one measurement and starts its loop.
void StartCongestionMonitor();

// Payload compression (compression_startup.cc): the process-wide zstd encoder and decoder, the
// encoder from Captured()'s level and window.
void MakeZstdCodecs();

// The security layer (security_startup.cc): the registries of security functions by protocol
// version, of protocol names by alias and of available versions by protocol.
void MakeSecurityRegistries();

// The call context (context_values.cc): the registries of context-value providers by key
// and of the keys copied into calls.
void MakeContextValueRegistries();

// Per-call hooks (hooks_startup.cc).
// Appends the stats-tags hook.
void RegisterTalvexHook();
// Appends the monitoring, span and statistics hooks, and binds the handlers of the three
// statistics pages (pages.h).
void RegisterStatsHooks();
// Appends the request-trace hook and payload-size hook.
void RegisterRequestzHooks();

// Health checking (healthcheck_startup.cc): the pre-built health-check and ping headers.
void BuildHealthCheckHeaders();

// The server side (server_startup.cc): registers the server's work for the start-up routine.
void RegisterServerStartup();

// The client channel (channel_startup.cc): registers the subsetting work for the start-up routine.
void RegisterSubsettingStartup();

}  // namespace rpc::internal
