// The runtime's start-up as the tool runs it: its options on the command line with their defaults
// and help texts, the binary log's environment defaults, and refused values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testutil/child.h"

namespace rpc {
namespace {

using base::testutil::BuiltProgram;
using base::testutil::ChildRun;
using base::testutil::RunChild;

// The variables that change the defaults of -rpc_binarylog and -rpc_client_logging_size; a value
// inherited from the machine running the tests would upset the defaults expected below.
const std::vector<std::string> kBinaryLogVariables = {"DEFAULT_BINARYINFO_GENERATION",
                                                      "DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE"};

// Starts the built tool as a child process with the given arguments and environment entries. A
// child is needed because start-up runs once per process and a refused variable ends the process,
// so neither can be repeated inside the test itself.
ChildRun RunToolWithBinaryLogEnv(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {BuiltProgram("ferrovault-attest")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, env, kBinaryLogVariables);
}

// Holds the help output to the options' names, defaults and help texts. A changed default or a
// reworded text in any step that declares an option shows up here.
TEST(RuntimeStartTest, HelpListsTheRuntimesOptionsWithTheirDefaults) {
  const ChildRun run = RunToolWithBinaryLogEnv({"-helpfull"}, {});
  // Printing the help ends the tool with status 2, so 2 is the success value here. Without this
  // stop a tool that failed to start would produce one failure for each line below.
  ASSERT_EQ(run.exit_code, 2) << run.how;
  // Both streams are joined, so the test does not depend on which of them carries the help.
  const std::string help = run.out + run.err;
  // Each entry is looked for as a substring. Those that end in a newline pin the text to its end,
  // while the shorter ones, such as "-rpc_stream_retry=false: ", pin only the name, the default
  // and any opening words given.
  const char* const lines[] = {
      "  -dremko_disable_proxy_flags_sanity_check=false: If set to true, rpc_proxy_flags sanity checking will be "
      "skipped, and users would be allowed to set both rpc_proxy_whitelist and rpc_proxy_allowlist to different "
      "values. This should be used only as a temporary measure since it exposes your service to security issues.\n",
      "  -rpc_proxy_whitelist=: RPC proxy whitelist. Mixing rpc_proxy_whitelist and rpc_proxy_allowlist, or "
      "migrating from one to the other, has caused outages",
      "  -rpc_proxy_blacklist=: RPC proxy blacklist. Mixing rpc_proxy_blacklist and rpc_proxy_denylist",
      "  -rpc_proxy_allowlist=: RPC proxy allowlist. ",
      "  -rpc_proxy_denylist=: RPC proxy denylist. ",
      // The HTTP-over-RPC allow and white lists hold "*:untrusted-http-proxy", set after declaration.
      "  -http_over_rpc_proxy_whitelist=: Which proxy roles may send HTTP over RPC",
      "  -http_over_rpc_proxy_blacklist=: Which proxy roles",
      "  -http_over_rpc_proxy_allowlist=: Which proxy roles",
      "  -http_over_rpc_proxy_denylist=: Which proxy roles",
      "  -consistent_hashing_channel_pick_attempts=10: The family of ConsistentHashing load balancing policies map "
      "each scheduling hash value to a fixed list of channels of the size given by this flag. An RPC is sent to a new "
      "distinctive channel added to this list corresponding to the RPC's scheduling hash.\n",
      "  -rpc_client_enable_quev1=false: ",
      "  -rpc_client_enable_progressive_backoff_fix=false: ",
      "  -rpc_opt_in_client_connection_failure_status=true: ",
      "  -rpc_client_enable_cloud_ulmira_custom_routing=false: ",
      "  -rpc_compress_congestion_threshold=0.025: Loss rate threshold at which the compression logic will start "
      "compressing traffic that is by default not compressed such as intra-fabric traffic. Setting the threshold to "
      "0.0 disables congestion monitoring. The default threshold is 2.5%\n",
      "  -rpc_compress_only_when_congested=true: Enable congestion aware compression. If this flag is enabled, "
      "compression will be used only if the network is considered congested.\n",
      "  -rpc_compress_congestion_monitoring_interval=1m0s: Monitoring interval duration for congestion aware "
      "compression.\n",
      "  -rpc_compress_congestion_monitoring_window_length=10: Monitoring averaging window length for congestion "
      "aware compression rate calculation. This is used to smooth out the rate.\n",
      "  -rpc_experimental_zstd_compression_level=1: Level (compression strength) to use when compressing payloads "
      "with zstd. This flag is not a supported interface and may go away or stop working at any time.\n",
      "  -rpc_experimental_zstd_compression_window=18: Log_2 length of the zstd compression window. This flag is not "
      "a supported interface and may go away or stop working at any time.\n",
      "  -rpc_use_compression_format_from_description=true: Use the compression format for request and response "
      "from the method description in the proto file.\n",
      "  -zelrpc_enabled_in_edge_clusters=\"",
      "  -zelrpc_targets=: ",
      "  -rpc_opt_in_server_connection_failure_status=true: When true, Server supports Connection Failure Status "
      "v1.\n",
      "  -rpc_total_server_connection_limit=-1: The maximum number of total connections allowed at the server.\n",
      "  -rpc_disable_plomrin_for_dremko_udp_sockets=true: ",
      "  -rpc_stream_disable_override_first_msg_token=true: When true, bidi-streaming rpc will not override the "
      "token to 0 when sequence number is 0.\n",
      "  -rpc_enable_grace_mode=true: When true, bidi-streaming will be able to use grace mode.\n",
      "  -rpc_server_allows_safe_client_flow_control_token_config=true: Whether the server trusts the client's bidi "
      "streaming flow control configuration in relatively safe ways.\n",
      "  -rpc_stream_retry=false: ",
      "  -rpc_vandril_client_enable_server_streaming=true: If true, the client can send empty/valid/mixed "
      "result_type legacy streaming RPC by modern API.\n",
      "  -rpc_server_response_marshal_error_as_server_error=true: If true, server response preparation errors (e.g., "
      "missing required fields) will be treated as server errors instead of app errors.\n",
      "  -rpc_subsetting_algorithm=\"ambrevel\": ",
      "  -rpc_enable_client_stream_lbfeedback=true: Include streamQPS when calculating the WRR weight. Please "
      "contact the RPC team before enabling it.\n",
      "  -rpc_binarylog=true: ",
      "  -rpc_client_logging_size=256: ",
      "  -rpc_server_logging_size=256: ",
      "  -rpc_binarylog_log_payload_types=true: ",
      "  -TEST_ONLY_log_private_payloads=false: ",
      "  -rpc_zstd_compression_enabled=true: When true, zstd compression format support is advertised in channel "
      "handshake.\n",
      "  -rpc_brotli_compression_enabled=false: When true, brotli compression format support is advertised in "
      "channel handshake.\n",
      "  -rpc_pletzo_compression_enabled=false: ",
  };
  // Lines are searched for independently, so their order in the output does not matter, and a
  // missing one is named without hiding the others.
  for (const char* line : lines) EXPECT_NE(help.find(line), std::string::npos) << line;
}

// Covers the three outcomes of a variable: a valid value becomes the option's default, an empty
// one leaves the default alone, and one that does not parse ends the tool before it prints any
// help.
TEST(RuntimeStartTest, TheBinaryLogVariablesSetTheDefaultsOrEndTheTool) {
  // With DEFAULT_BINARYINFO_GENERATION=false the help shows -rpc_binarylog=false and the status is
  // 2, as for any help run; with "maybe" the status is 1 and the fatal line quotes the variable,
  // its value and the parse error. The entry with nothing after the equals sign still shows true.
  const struct {
    std::string env;
    int exit_code;
    std::string expected;  // a help line, or the end of the fatal line
  } cases[] = {
      {"DEFAULT_BINARYINFO_GENERATION=false", 2, "  -rpc_binarylog=false: "},
      {"DEFAULT_BINARYINFO_GENERATION=", 2, "  -rpc_binarylog=true: "},
      {"DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE=1024", 2, "  -rpc_client_logging_size=1024: "},
      {"DEFAULT_BINARYINFO_GENERATION=maybe", 1,
       "] error parsing env variable \"DEFAULT_BINARYINFO_GENERATION\"=\"maybe\" as bool: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax\n"},
      {"DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE=12x", 1,
       "] error parsing env variable \"DEFAULT_BINARYINFO_RPC_CLIENT_LOGGING_SIZE\"=\"12x\" as integer: "
       "strconv.ParseInt: parsing \"12x\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own process with just its one variable, so no case sees the value of
    // another.
    const ChildRun run = RunToolWithBinaryLogEnv({"-helpfull"}, {c.env});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.env << " " << run.how;
    // The expected text is a help line for status 2 and the end of the fatal line for status 1;
    // searching both streams lets one check serve both kinds.
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << c.env << "\n" << run.err;
  }
}

// Runs the tool with -only_check_args, once with values that must be accepted and once with a list
// that must be refused.
TEST(RuntimeStartTest, CheckingArgumentsPassesQuietlyAndRefusesABadProxyList) {
  // The arguments mix the forms an option can take: a number, a duration, a bool turned off by the
  // "no" prefix, a bool turned on by its bare name, and a proxy list in the form "gw:web-*".
  const ChildRun ok = RunToolWithBinaryLogEnv(
      {"-only_check_args", "-rpc_experimental_zstd_compression_level=7",
       "-rpc_compress_congestion_monitoring_interval=5s", "-norpc_compress_only_when_congested",
       "-rpc_brotli_compression_enabled", "-http_over_rpc_proxy_allowlist=gw:web-*"},
      {});
  EXPECT_EQ(ok.exit_code, 0) << ok.how;
  // Status 0 alone would let warnings pass; the accepted run must also leave stderr empty.
  EXPECT_EQ(ok.err, "");
  // The value "p1" has no colon, unlike "gw:web-*" above, and is refused as a mapping with status
  // 2.
  const ChildRun bad = RunToolWithBinaryLogEnv({"-only_check_args", "-rpc_proxy_allowlist=p1"}, {});
  EXPECT_EQ(bad.exit_code, 2) << bad.how;
  // The message has to name the offending entry, so that a user with a long list can find it.
  EXPECT_NE(bad.err.find("bad mapping p1"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace rpc
