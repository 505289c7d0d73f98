// The policy options as the tool declares them at start: their defaults, the environment
// variables behind two of them, and refused values.
#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace rpc::observability::policy::rpcdefaults {
namespace {

using base::testutil::BuiltProgram;
using base::testutil::RunChild;

const char* const kProxyVariables[] = {"RPC_PROXY_DEST_OVERRIDE", "RPC_PROXY_HEADER_AS_EXTENSION"};

// Runs the built tool with -helpfull and returns its standard output followed by its error output,
// so callers can search for option lines and log lines alike without knowing which stream carries
// them.
std::string FullHelp(const std::vector<std::string>& env) {
  const auto run = RunChild({BuiltProgram("ferrovault-attest"), "-helpfull"}, env,
                            {kProxyVariables[0], kProxyVariables[1]});
  // Asking for help ends the tool with status 2, the same status as a refused value, so the status
  // alone does not tell the two apart.
  EXPECT_EQ(run.exit_code, 2) << run.how;
  return run.out + run.err;
}

TEST(RpcPolicyOptionsTest, TheToolListsTheEightOptionsWithTheirDefaults) {
  // No variable is passed, so the two proxy options have to show empty text and false.
  const std::string help = FullHelp({});
  // The entries are searched for as substrings. Those ending in a newline pin the help text to its
  // end, the others only its start. The trampoline entry stops after the first network, so the
  // rest of that list is not checked here.
  const char* const lines[] = {
      "  -rpc_peer_use_requested_security_level=true: If true then the server will use the requested security level "
      "from the client when determining whether to accept a connection or not.\n",
      "  -rpc_send_requested_security_level=false: If true then clients will send their requested security level "
      "information to the server.",
      "  -rpc_proxy_dest_override=: If set (not the empty string), overrides the proxy destination",
      "  -rpc_proxy_header_as_request_extension=false: If true, the proxy header information is sent as a request "
      "extension",
      "  -rpc_connection_limit_per_user=: Per-user connection limit",
      "  -rpc_trampoline_ip_range=198.19.128.0/22,",
      "  -ventrox_roles=ventrox-cloud-frontend,corp-rpc-auth-proxy,ventrox-high-availability: Comma separated "
      "list of roles to accept as VenTrox. Disable by setting to an empty string.\n",
      "  -rpcnet_experimental_prefer_v6=false: If true, rpcnet will prefer IPv6 when calling ListenOn.\n",
  };
  for (const char* line : lines) EXPECT_NE(help.find(line), std::string::npos) << line;
}

TEST(RpcPolicyOptionsTest, TheProxyVariablesSetTheirOptionsDefaults) {
  // `warning` says whether the log line about "on" has to appear. "1" reads as true; "on" is no
  // truth value, so the option shows false and the tool warns; the destination is taken as it
  // stands, colon included.
  const struct {
    std::vector<std::string> env;
    std::string line;
    bool warning;
  } cases[] = {
      {{"RPC_PROXY_HEADER_AS_EXTENSION=1"}, "  -rpc_proxy_header_as_request_extension=true: ", false},
      {{"RPC_PROXY_HEADER_AS_EXTENSION=on"}, "  -rpc_proxy_header_as_request_extension=false: ", true},
      {{"RPC_PROXY_DEST_OVERRIDE=proxy.example:3128"}, "  -rpc_proxy_dest_override=proxy.example:3128: ", false},
  };
  for (const auto& c : cases) {
    const std::string help = FullHelp(c.env);
    EXPECT_NE(help.find(c.line), std::string::npos) << c.env[0];
    // Comparing "found" with the expected flag checks both directions: the warning must be there
    // for "on" and absent in the other two cases.
    EXPECT_EQ(help.find("] RPC_PROXY_HEADER_AS_EXTENSION=\"on\" is not a truth value, taken as false: "
                        "strconv.ParseBool: parsing \"on\": invalid syntax\n") != std::string::npos,
              c.warning)
        << c.env[0];
  }
}

TEST(RpcPolicyOptionsTest, RefusedValuesEndTheToolWithStatusTwo) {
  const struct {
    const char* arg;
    const char* message;
  } cases[] = {
      {"-rpc_connection_limit_per_user=a:1,a:2", "duplicate user \"a\""},
      {"-rpc_connection_limit_per_user=a", "invalid format for \"a\", expected \"user:limit\""},
      {"-rpc_trampoline_ip_range=", "invalid CIDR address: "},
      {"-rpc_trampoline_ip_range=10.0.0.0/8,x", "invalid CIDR address: x"},
  };
  for (const auto& c : cases) {
    // The accepted run below passes -only_check_args too and ends with 0, so status 2 here comes
    // from the option value under test.
    const auto run = RunChild({BuiltProgram("ferrovault-attest"), "-only_check_args", c.arg});
    EXPECT_EQ(run.exit_code, 2) << c.arg << run.how;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arg << "\n" << run.err;
  }
  // The accepted counterpart: a limit for the user written "-", a boolean option standing alone
  // without a value, and an empty -ventrox_roles, which is allowed where an empty range list is
  // not.
  const auto ok = RunChild({BuiltProgram("ferrovault-attest"), "-only_check_args",
                            "-rpc_connection_limit_per_user=alice:10,-:100", "-rpc_trampoline_ip_range=10.0.0.0/8",
                            "-rpc_proxy_header_as_request_extension", "-rpc_proxy_dest_override=h:1",
                            "-ventrox_roles=", "-rpcnet_experimental_prefer_v6"});
  EXPECT_EQ(ok.exit_code, 0) << ok.how << ok.err;
}

}  // namespace
}  // namespace rpc::observability::policy::rpcdefaults
