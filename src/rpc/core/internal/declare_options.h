// The runtime's option declarations, in the groups that rpc::Init() declares at its steps, and
// the two moments at which it captures option values for the objects it builds from them.
// Start-up thread only; each function once.
#pragma once

namespace rpc::internal {

// consistent_hashing_channel_pick_attempts.
void DeclareChannelPickOption();
// The client's dialling options: authentication version 1, the back-off fix, connection
// failure status, cloud custom routing.
void DeclareClientOptions();
// Congestion-aware compression: threshold, only-when-congested, monitoring interval and window.
void DeclareCongestionOptions();
// The zstd encoder's level and window.
void DeclareZstdOptions();
// rpc_use_compression_format_from_description.
void DeclareCompressionFormatOption();
// The server's connection options.
void DeclareServerOptions();
// The streaming options.
void DeclareStreamOptions();
// rpc_subsetting_algorithm.
void DeclareSubsettingOption();
// rpc_enable_client_stream_lbfeedback.
void DeclareStreamLBFeedbackOption();

// Reads DEFAULT_BINARYINFO_GENERATION and DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE into the
// values of rpc_binarylog and rpc_client_logging_size (unset or empty keeps the default); a value
// that does not parse ends the process with status 1.
void ReadBinaryLogEnvironment();
// rpc_binarylog.
void DeclareBinaryLogSwitch();
// rpc_client_logging_size, rpc_server_logging_size, rpc_binarylog_log_payload_types and
// TEST_ONLY_log_private_payloads.
void DeclareBinaryLogSizeOptions();
// Stores true, false, false into the three format switches, then declares them.
void DeclareCompressionAdvertOptions();

// Copy the options' current values into Captured().
void CaptureCongestionSettings();
void CaptureZstdSettings();

}  // namespace rpc::internal
