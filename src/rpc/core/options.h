// The in-house RPC runtime's options: the values of the options that rpc::Init() declares on the
// process-wide registry (the proxy lists and the newer-stack options apart: proxy_acl.h,
// zelrpc.h), and the few values captured once at start-up, before the command line is parsed.
//
// Every cell may be read from any thread at any time; the option parser writes them on the
// start-up thread. The captured values never change after rpc::Init().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/flag/cell.h"
#include "rpc/observability/policy/atomicflag/atomicflag.h"

namespace rpc {

struct Options {
  base::flag::Cell<std::int64_t> consistent_hashing_channel_pick_attempts{10};
  base::flag::Cell<bool> client_enable_quev1{false};
  base::flag::Cell<bool> client_enable_progressive_backoff_fix{false};
  base::flag::Cell<bool> opt_in_client_connection_failure_status{true};
  base::flag::Cell<bool> client_enable_cloud_ulmira_custom_routing{false};
  base::flag::Cell<double> compress_congestion_threshold{0.025};
  base::flag::Cell<bool> compress_only_when_congested{true};
  base::flag::Cell<std::chrono::nanoseconds> compress_congestion_monitoring_interval{std::chrono::seconds(60)};
  base::flag::Cell<std::uint64_t> compress_congestion_monitoring_window_length{10};
  base::flag::Cell<std::int64_t> experimental_zstd_compression_level{1};
  base::flag::Cell<std::int64_t> experimental_zstd_compression_window{18};
  base::flag::Cell<bool> use_compression_format_from_description{true};
  base::flag::Cell<bool> opt_in_server_connection_failure_status{true};
  base::flag::Cell<std::int64_t> total_server_connection_limit{-1};
  base::flag::Cell<bool> disable_plomrin_for_dremko_udp_sockets{true};
  base::flag::Cell<bool> stream_disable_override_first_msg_token{true};
  base::flag::Cell<bool> enable_grace_mode{true};
  base::flag::Cell<bool> server_allows_safe_client_flow_control_token_config{true};
  base::flag::Cell<bool> stream_retry{false};
  base::flag::Cell<bool> vandril_client_enable_server_streaming{true};
  base::flag::Cell<bool> server_response_marshal_error_as_server_error{true};
  base::flag::Cell<std::string> subsetting_algorithm{"ambrevel"};
  base::flag::Cell<bool> enable_client_stream_lbfeedback{true};
  // Their start-up values come from DEFAULT_BINARYINFO_GENERATION and
  // DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE.
  base::flag::Cell<bool> binarylog{true};
  base::flag::Cell<std::int64_t> client_logging_size{256};
  base::flag::Cell<std::int64_t> server_logging_size{256};
  base::flag::Cell<bool> binarylog_log_payload_types{true};
  base::flag::Cell<bool> test_only_log_private_payloads{false};
  // Advertised in the channel handshake; replaceable while connections read them.
  std::shared_ptr<observability::policy::atomicflag::BoolValue> zstd_compression_enabled =
      std::make_shared<observability::policy::atomicflag::BoolValue>(true);
  std::shared_ptr<observability::policy::atomicflag::BoolValue> brotli_compression_enabled =
      std::make_shared<observability::policy::atomicflag::BoolValue>(false);
  std::shared_ptr<observability::policy::atomicflag::BoolValue> pletzo_compression_enabled =
      std::make_shared<observability::policy::atomicflag::BoolValue>(false);
};

// The process's option values (their defaults until rpc::Init() declares them).
const Options& RuntimeOptions();

// The highest payload format this process accepts, as the compression options stand now: 4
// (zstd) when zstd is on, else 3 (brotli) when brotli is on, else 2 (pletzo) when pletzo is on,
// else 1.
std::int32_t OfferedPayloadFormat();

// The congestion monitor's settings and the zstd encoder's, as the options stood when
// rpc::Init() made the monitor and the codecs; later changes of the options do not reach them.
struct CapturedSettings {
  std::chrono::nanoseconds congestion_monitoring_interval{std::chrono::seconds(60)};
  std::uint64_t congestion_monitoring_window_length = 10;
  std::int64_t zstd_compression_level = 1;
  std::int64_t zstd_compression_window = 18;
};
const CapturedSettings& Captured();

}  // namespace rpc
