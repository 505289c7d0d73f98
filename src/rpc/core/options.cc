/*
 * Holds the process's option values and binds them to named flags, one group per function. The
 * live values sit in one Options object, while CapturedSettings keeps copies taken when the
 * Capture functions run. Declaring a flag takes the cell's current value as its default, so order
 * matters: ReadBinaryLogEnvironment has to come before the two binary-log declarations, and a
 * capture has to come after the flags are parsed if their values are to count.
 */
#include "rpc/core/options.h"

#include <string_view>

#include "base/env.h"
#include "base/flag/flag.h"
#include "base/flag/kinds.h"
#include "base/flag/parse.h"
#include "base/log/log.h"
#include "rpc/core/internal/declare_options.h"
#include "rpc/core/options_declarer.h"

namespace rpc {
namespace {

constexpr const char* kBinaryLogVariable = "DEFAULT_BINARYINFO_GENERATION";
constexpr const char* kClientLoggingSizeVariable = "DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE";
// Begins with a space because it is appended directly to a finished sentence.
constexpr std::string_view kUnsupported =
    " This flag is not a supported interface and may go away or stop working at any time.";

// The object is made on first use and never deleted, so the cell addresses given to the flag
// library stay valid even while static objects are destroyed at exit. Code in this file writes
// through this function; others get the const view from RuntimeOptions().
Options& MutableOptions() {
  static auto* options = new Options();
  return *options;
}

// Kept apart from the live cells, so a flag that changes after a capture leaves these values as
// they were.
CapturedSettings& MutableCaptured() {
  static auto* captured = new CapturedSettings();
  return *captured;
}

// Declares `cell` under `name` with its current value as the default.
template <class V, class T>
void Declare(base::flag::Cell<T>& cell, std::string_view name, std::string_view usage) {
  // The flag value is built on the address of the cell, not on a copy, so the cell has to outlive
  // the flag. The caller names V, and T is deduced from the cell.
  base::flag::Var(std::make_shared<V>(&cell), kOptionsDeclarer, name, usage);
}
void DeclareBool(base::flag::Cell<bool>& cell, std::string_view name, std::string_view usage) {
  Declare<base::flag::BoolValue>(cell, name, usage);
}
// Does not go through Declare because SignedValue also takes a type name, here "int", and Declare
// passes nothing but the cell.
void DeclareInt(base::flag::Cell<std::int64_t>& cell, std::string_view name, std::string_view usage) {
  base::flag::Var(std::make_shared<base::flag::SignedValue>(&cell, "int"), kOptionsDeclarer, name, usage);
}

}  // namespace

const Options& RuntimeOptions() { return MutableOptions(); }
// Until a Capture function has run, its fields still hold their initial values, whatever the flags
// say.
const CapturedSettings& Captured() { return MutableCaptured(); }

// Tries the switches from the highest number down and returns the first that is on, so the order
// of the tests is the order of preference. With zstd on the result is 4 whatever the others say;
// with zstd off and brotli on it is 3; with all three off it is 1.
std::int32_t OfferedPayloadFormat() {
  const Options& o = RuntimeOptions();
  if (o.zstd_compression_enabled->Load()) return 4;
  if (o.brotli_compression_enabled->Load()) return 3;
  if (o.pletzo_compression_enabled->Load()) return 2;
  return 1;
}

namespace internal {

void DeclareChannelPickOption() {
  DeclareInt(MutableOptions().consistent_hashing_channel_pick_attempts, "consistent_hashing_channel_pick_attempts",
             "The family of ConsistentHashing load balancing policies map each scheduling hash value to a fixed list "
             "of channels of the size given by this flag. An RPC is sent to a new distinctive channel added to this "
             "list corresponding to the RPC's scheduling hash.");
}

void DeclareClientOptions() {
  Options& o = MutableOptions();
  DeclareBool(o.client_enable_quev1, "rpc_client_enable_quev1",
              "If true, clients use version 1 of the RPC authentication system.");
  DeclareBool(o.client_enable_progressive_backoff_fix, "rpc_client_enable_progressive_backoff_fix",
              "If true, the exponent of the resend back-off counts from the minimum number of resends before a "
              "delay.");
  DeclareBool(o.opt_in_client_connection_failure_status, "rpc_opt_in_client_connection_failure_status",
              "When true, Client supports Connection Failure Status v1.");
  DeclareBool(o.client_enable_cloud_ulmira_custom_routing, "rpc_client_enable_cloud_ulmira_custom_routing",
              "If true, targets of the cloud account system are dialled with custom routing.");
}

// These options are not all read at the same moment. CaptureCongestionSettings copies the interval
// and the window once, whereas the threshold is not captured and is asked for at each check, so a
// later change to it still takes effect.
void DeclareCongestionOptions() {
  Options& o = MutableOptions();
  // The value is a fraction, not a percentage: the monitor compares it with lost / (lost + sent),
  // which lies between 0 and 1, so 2.5% is written as 0.025.
  Declare<base::flag::Float64Value>(
      o.compress_congestion_threshold, "rpc_compress_congestion_threshold",
      "Loss rate threshold at which the compression logic will start compressing traffic that is by default not "
      "compressed such as intra-fabric traffic. Setting the threshold to 0.0 disables congestion monitoring. The "
      "default threshold is 2.5%");
  DeclareBool(o.compress_only_when_congested, "rpc_compress_only_when_congested",
              "Enable congestion aware compression. If this flag is enabled, compression will be used only if the "
              "network is considered congested.");
  // An interval of zero or less is a valid setting: the monitor then makes its first check and no
  // periodic ones.
  Declare<base::flag::DurationValue>(o.compress_congestion_monitoring_interval,
                                     "rpc_compress_congestion_monitoring_interval",
                                     "Monitoring interval duration for congestion aware compression.");
  // Written out in full because UnsignedValue needs the type name "uint" as well as the cell. The
  // flag accepts more than the monitor uses: HostCongestionMonitor keeps the low 8 bits, so 266
  // acts as 10.
  base::flag::Var(std::make_shared<base::flag::UnsignedValue>(&o.compress_congestion_monitoring_window_length, "uint"),
                  kOptionsDeclarer, "rpc_compress_congestion_monitoring_window_length",
                  "Monitoring averaging window length for congestion aware compression rate calculation. This is "
                  "used to smooth out the rate.");
}

void DeclareZstdOptions() {
  Options& o = MutableOptions();
  // The joined usage text is a temporary that ends with this statement, unlike the literals passed
  // elsewhere, so whatever keeps the text past the call needs its own copy.
  DeclareInt(o.experimental_zstd_compression_level, "rpc_experimental_zstd_compression_level",
             std::string("Level (compression strength) to use when compressing payloads with zstd.") +
                 std::string(kUnsupported));
  // The number is an exponent: 20 means a window of 2^20 bytes, or 1 MiB.
  DeclareInt(o.experimental_zstd_compression_window, "rpc_experimental_zstd_compression_window",
             std::string("Log_2 length of the zstd compression window.") + std::string(kUnsupported));
}

void DeclareCompressionFormatOption() {
  DeclareBool(MutableOptions().use_compression_format_from_description, "rpc_use_compression_format_from_description",
              "Use the compression format for request and response from the method description in the proto file.");
}

void DeclareServerOptions() {
  Options& o = MutableOptions();
  DeclareBool(o.opt_in_server_connection_failure_status, "rpc_opt_in_server_connection_failure_status",
              "When true, Server supports Connection Failure Status v1.");
  DeclareInt(o.total_server_connection_limit, "rpc_total_server_connection_limit",
             "The maximum number of total connections allowed at the server.");
  DeclareBool(o.disable_plomrin_for_dremko_udp_sockets, "rpc_disable_plomrin_for_dremko_udp_sockets",
              "If true, the RPC system's UDP sockets opt out of Plomrin.");
}

void DeclareStreamOptions() {
  Options& o = MutableOptions();
  DeclareBool(o.stream_disable_override_first_msg_token, "rpc_stream_disable_override_first_msg_token",
              "When true, bidi-streaming rpc will not override the token to 0 when sequence number is 0.");
  DeclareBool(o.enable_grace_mode, "rpc_enable_grace_mode", "When true, bidi-streaming will be able to use grace mode.");
  DeclareBool(o.server_allows_safe_client_flow_control_token_config,
              "rpc_server_allows_safe_client_flow_control_token_config",
              "Whether the server trusts the client's bidi streaming flow control configuration in relatively safe "
              "ways.");
  DeclareBool(o.stream_retry, "rpc_stream_retry",
              "If true, a bidi stream is retried when it is not fail-fast, its first message is not a pure control "
              "message, at most one user request has been sent, no response has arrived, the previous failure is not "
              "persistent and the connection is not closed.");
  DeclareBool(o.vandril_client_enable_server_streaming, "rpc_vandril_client_enable_server_streaming",
              "If true, the client can send empty/valid/mixed result_type legacy streaming RPC by modern API.");
  DeclareBool(o.server_response_marshal_error_as_server_error, "rpc_server_response_marshal_error_as_server_error",
              "If true, server response preparation errors (e.g., missing required fields) will be treated as server "
              "errors instead of app errors.");
}

void DeclareSubsettingOption() {
  // The valid names appear in the usage text alone; the declaration itself passes no list of them
  // to the flag.
  Declare<base::flag::StringValue>(MutableOptions().subsetting_algorithm, "rpc_subsetting_algorithm",
                                   "Subsetting algorithm used to choose backends. Valid values: ambrevel, "
                                   "deterministic.");
}

void DeclareStreamLBFeedbackOption() {
  DeclareBool(MutableOptions().enable_client_stream_lbfeedback, "rpc_enable_client_stream_lbfeedback",
              "Include streamQPS when calculating the WRR weight. Please contact the RPC team before enabling it.");
}

// Writes to the cells before their flags exist, so a value from the environment becomes the flag's
// default and the command line can still override it. With the size variable set to 1024,
// rpc_client_logging_size is later declared with 1024 as its default.
void ReadBinaryLogEnvironment() {
  Options& o = MutableOptions();
  if (const std::string text = base::Getenv(kBinaryLogVariable); !text.empty()) {
    auto value = base::flag::ParseBool(text);
    if (!value) {
      // Exitf ends the process, which is why the dereference of the result below is reached only
      // with a parsed value.
      base::log::Exitf("error parsing env variable %q=%q as bool: %v", kBinaryLogVariable, text, value.error());
    }
    o.binarylog.Store(*value);
  }
  // Handled independently of the first variable: either can be set without the other, and an unset
  // one leaves its cell untouched.
  if (const std::string text = base::Getenv(kClientLoggingSizeVariable); !text.empty()) {
    auto value = base::flag::ParseDecimal(text);
    if (!value) {
      base::log::Exitf("error parsing env variable %q=%q as integer: %v", kClientLoggingSizeVariable, text,
                       value.error());
    }
    o.client_logging_size.Store(*value);
  }
}

void DeclareBinaryLogSwitch() {
  DeclareBool(MutableOptions().binarylog, "rpc_binarylog",
              "If true, RPCs are written to the binary log. The default comes from the environment variable "
              "DEFAULT_BINARYINFO_GENERATION (true when it is unset or empty), which turns it off under the cluster "
              "manager's node agent.");
}

void DeclareBinaryLogSizeOptions() {
  Options& o = MutableOptions();
  DeclareInt(o.client_logging_size, "rpc_client_logging_size",
             "Default number of client payload bytes written to the binary log, unless rpc_log_full_messages "
             "includes client payloads or the method or stream sets its own limit. The default comes from the "
             "environment variable DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE (256 when it is unset or empty).");
  // Unlike the client size, this default has no environment variable behind it;
  // ReadBinaryLogEnvironment does not touch the cell.
  DeclareInt(o.server_logging_size, "rpc_server_logging_size",
             "Default number of server payload bytes written to the binary log, unless rpc_log_full_messages "
             "includes server payloads or the method or stream sets its own limit.");
  DeclareBool(o.binarylog_log_payload_types, "rpc_binarylog_log_payload_types",
              "If true, binary-log entries name the payload's message type when it is known.");
  // This flag and consistent_hashing_channel_pick_attempts lack the rpc_ prefix that the other
  // flags declared here carry, so a search by prefix misses them.
  DeclareBool(o.test_only_log_private_payloads, "TEST_ONLY_log_private_payloads",
              "If true, payloads of private RPCs (security level PRIVACY_AND_INTEGRITY and above) are logged. Never "
              "for production use.");
}

// The three switches are flag values themselves, held by pointer and set from text, so they are
// registered directly instead of being wrapped around a cell. The values are set before the
// declarations so that they become the defaults; with them OfferedPayloadFormat returns 4.
void DeclareCompressionAdvertOptions() {
  Options& o = MutableOptions();
  (void)o.zstd_compression_enabled->Set("true");
  (void)o.brotli_compression_enabled->Set("false");
  (void)o.pletzo_compression_enabled->Set("false");
  // The flag library receives the very object that OfferedPayloadFormat loads from, so a changed
  // flag shows in the next call without any copying.
  base::flag::Var(o.zstd_compression_enabled, kOptionsDeclarer, "rpc_zstd_compression_enabled",
                  "When true, zstd compression format support is advertised in channel handshake.");
  base::flag::Var(o.brotli_compression_enabled, kOptionsDeclarer, "rpc_brotli_compression_enabled",
                  "When true, brotli compression format support is advertised in channel handshake.");
  base::flag::Var(o.pletzo_compression_enabled, kOptionsDeclarer, "rpc_pletzo_compression_enabled",
                  "When true, pletzo compression format support is advertised in channel handshake.");
}

// Fixes the interval and window from which the monitor is built. Called before the flags are
// parsed, it would record the defaults, and a later flag value would not reach the monitor.
void CaptureCongestionSettings() {
  const Options& o = RuntimeOptions();
  CapturedSettings& c = MutableCaptured();
  c.congestion_monitoring_interval = o.compress_congestion_monitoring_interval.Load();
  c.congestion_monitoring_window_length = o.compress_congestion_monitoring_window_length.Load();
}

// Takes the level and window for the process-wide encoder, which is built from these copies;
// changing either flag afterwards does not alter them.
void CaptureZstdSettings() {
  const Options& o = RuntimeOptions();
  CapturedSettings& c = MutableCaptured();
  c.zstd_compression_level = o.experimental_zstd_compression_level.Load();
  c.zstd_compression_window = o.experimental_zstd_compression_window.Load();
}

}  // namespace internal
}  // namespace rpc
