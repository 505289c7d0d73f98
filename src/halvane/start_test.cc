// The tool's start-up runs the initialisers of the libraries it carries: the options they
// declare are on its command line, with their defaults and help texts.
#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace halvane {
namespace {

// Runs the built tool as a child process twice: once to search its full help listing for each
// expected option line, and once to see that a long list of option settings gets through argument
// checking. An option whose library is not carried by the tool would fail in the listing or in the
// second run.
TEST(StartTest, ToolDeclaresTheLibrariesOptions) {
  const base::testutil::ChildRun help = base::testutil::RunChild({base::testutil::BuiltProgram("ferrovault-attest"), "-helpfull"});
  // Printing the help is not a successful run: the listing ends with status 2, the same status a
  // refused option value gives in the debug-log test below.
  EXPECT_EQ(help.exit_code, 2) << help.how;
  // Both streams are joined, so the search does not depend on which of them carries the listing.
  const std::string text = help.out + help.err;
  // Each entry starts with the listing's two-space indent and gives name, default and help text in
  // one piece, so a changed default fails just as a missing option does. Entries ending in "\n"
  // also fix where the help text stops. The last three are open-ended: two stop inside the help
  // text, and the final one stops at "=", leaving its default unchecked.
  const char* const lines[] = {
      "  -ddt_set_product_id_setter_hash=true: If true, a hash of the job that set Product ID will be set into the "
      "PrivacyContext.\n",
      "  -ddt_set_semantic_purpose_setter_hash=true: If true, a hash of the job that set SemanticPurpose will be set "
      "into the PrivacyContext.\n",
      "  -ddt_set_posi_setter_hash=true: If true, a hash of the job that set PROVISION_OF_SERVICE_INFRASTRUCTURE will "
      "be set into the PrivacyContext.\n",
      "  -disable_hash_v2=false: Override to disable the use of v2 hashing. Emergency flag in case of unexpected "
      "issues with v2 hashing.\n",
      "  -posi_setter_hash_v2_sampling_rate=1: Sampling rate for posi setter hash v2 (0-1000).\n",
      "  -privacy_context_max_compliance_policy_mappings=30: Maximum number of UlmiraMappings present in "
      "CompliancePolicyContext. Set to -1 to disable limit.\n",
      "  -prequest_enable_darklaunch_evaluation_propagation=true: Enable merging of DarkLaunchEvaluation signals "
      "into the PrivacyContext. Existing DarkLaunchEvaluation signals from upstream will continue to be propagated "
      "even if  this flag is set to false.\n",
      "  -ddt_trace=true: If true, PrivacyContext changes will be added to traces (requestz, skiro)\n",
      "  -machine_locality_data_dir=\"/etc/halvane/locality\": Location of data files\n",
      "  -ddt_debug_log_missing_product_ids=0: If nonzero, will log incoming and outgoing RPCs with missing (or 0) "
      "product ids along with debugging data. Only the first N RPCs will be logged, for flag value N.\n",
      "  -requestz_debug_use_after_finish=false: FOR DEBUGGING ONLY. This will slow down the server.\n",
      "  -logz_debug_use_after_finish=false: FOR DEBUGGING ONLY. This will slow down the server.\n",
      "  -trace_log_config_file=\"/export/hda3/trace_data/trace_config.proto\": the file holding a serialized "
      "TraceConfig\n",
      "  -enable_tovrask_trace_logging=true: send trace records to the host companion service for transport to a "
      "remote logging service\n",
      "  -map_processing_purpose_to_semantic_purpose=true: If true, map processing purpose to semantic purpose.\n",
      "  -ddt_enable_default_configuration=true: Enable configuration of default PrivacyContext attribute values when "
      "not in incoming RPC context.\n",
      "  -ddt_defaults_die_on_validation_errors=false: When set to true, the process dies on default config validation "
      "errors.\n",
      "  -enable_dark_launch_defaults=true: If enabled, then dark launch values configured in the "
      "PrivacyContextDefaultConfig will be applied to outgoing PrivacyContexts.\n",
      "  -quorvel_partner_domains=false: Enables support for login tickets of domains other than the primary "
      "corporate domain and its subdomains.\n",
      "  -live_halvane_machine_identity_dir=\"/etc/halvanemachineidentity/live\": The canonical absolute path of the "
      "directory holding the machine's current identity files.\n",
      "  -rpc_use_rpc_security_policy=false: Enables the RPC-level security policy",
      "  -rpc_darklaunch_rpc_security_policy=false: Enables the deprecated legacy dark launch",
      "  -rpc_security_policy_ignored_services=",
  };
  // Looks for each entry anywhere in the text, so the listing's order does not matter. EXPECT
  // rather than ASSERT lets one run report every line that is absent.
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;

  // The first settings move away from the defaults listed above: -1 lifts the limit of 30, 1000 is
  // the top of the documented 0-1000 range, a bare name switches on a bool that defaults to false,
  // and the "no" prefix switches off one that defaults to true.
  const base::testutil::ChildRun check = base::testutil::RunChild(
      {base::testutil::BuiltProgram("ferrovault-attest"), "-only_check_args",
       "-privacy_context_max_compliance_policy_mappings=-1", "-noprequest_enable_darklaunch_evaluation_propagation",
       "-disable_hash_v2", "-posi_setter_hash_v2_sampling_rate=1000",
       // The privacy-context holder's options at their defaults, and its retired option.
       "-ddt_rpc_propagation=true", "-ddt_rpc_stream_propagation=true", "-ddt_go_backward_propagation=true",
       "-ddt_rpc_stream_backward_propagation=true", "-ddt_trace=true", "-ddt_grpc_propagation=true",
       "-ddt_grpc_stream_propagation=true", "-ddt_grpc_backward_propagation=true",
       "-ddt_enable_single_encoding_for_grpc=true", "-ddt_enable_double_encoding_for_grpc=false",
       "-ddt_enable_multihop_propagation_of_evaluation_result=true",
       "-enable_compliance_policy_context_forward_propagation=true",
       "-enable_compliance_policy_context_backward_propagation=true", "-ddt_debug_log_missing_product_ids=0",
       "-ddt_go_ptrace_propagation=true", "-noddt_product_id_from_env",
       // The default configuration's option is only read by its start-up hook, which never runs here.
       "-ddt_default_configuration=garbage"});
  // One refused argument is enough to spoil the status for the whole list, so the child's error
  // output is added to the failure message to show which one it was.
  EXPECT_EQ(check.exit_code, 0) << check.how << check.err;
}

// Covers an option with a fixed set of values, which can be given by name or by number, next to a
// plain bool from the same group.
TEST(StartTest, ToolDeclaresTheDebugLogSpanOptions) {
  const std::string tool = base::testutil::BuiltProgram("ferrovault-attest");
  const base::testutil::ChildRun help = base::testutil::RunChild({tool, "-helpfull"});
  EXPECT_EQ(help.exit_code, 2) << help.how;
  EXPECT_NE((help.out + help.err)
                .find("  -trace_span_processor_behaviour=PROCESSOR_NOT_LINKED: Behavior of how mireth::Processor "
                      "library interacts with Mireth tracer library when a binary has linked both\n"),
            std::string::npos);
  // The entry stops after the colon, so name and default are fixed here but the wording of the
  // help text is free to change.
  EXPECT_NE((help.out + help.err).find("  -trace_span_allow_mireth_tracing=false: "), std::string::npos);

  // The first two settings spell a value of the same option, once as a name and once as the number
  // 1; the third is a bool given without a value. Each gets its own child process, so a refusal is
  // tied to a single argument.
  for (const char* arg : {"-trace_span_processor_behaviour=PROCESSOR_DISABLES_TRACER",
                          "-trace_span_processor_behaviour=1", "-trace_span_allow_mireth_tracing"}) {
    const base::testutil::ChildRun check = base::testutil::RunChild({tool, "-only_check_args", arg});
    EXPECT_EQ(check.exit_code, 0) << arg << ": " << check.how << check.err;
  }
  // The number 4 is refused although 1 passes above, so a number is held against the known values
  // and not taken just because it parses as an integer.
  const base::testutil::ChildRun refused =
      base::testutil::RunChild({tool, "-only_check_args", "-trace_span_processor_behaviour=4"});
  EXPECT_EQ(refused.exit_code, 2) << refused.how;
}

// The environment variable ENABLE_DIDORIZIVE sets the default of -enable_didorizive before the
// command line is read. The runs below cover it absent, holding a boolean, and holding text that
// is no boolean.
TEST(StartTest, FaultInjectionOptionsAndTheirEnvironmentSwitch) {
  const std::string tool = base::testutil::BuiltProgram("ferrovault-attest");
  // The last argument names variables to keep out of the child's environment. Without it, a value
  // set in the shell that runs the tests could turn the "=false" default expected below into
  // "=true".
  const base::testutil::ChildRun help = base::testutil::RunChild({tool, "-helpfull"}, {}, {"ENABLE_DIDORIZIVE"});
  EXPECT_EQ(help.exit_code, 2) << help.how;
  // The first entry ends after "See ", so what the help text refers to is not checked; the others
  // run to the end of their line.
  const char* const lines[] = {
      "  -enable_didorizive2_subsystem=false: Enable the DIDOrizive2 subsystem. See ",
      "  -enable_didorizive2_fake_responses=false: Enable DIDOrizive2 fake responses\n",
      "  -initial_didorizive2_rules=\"\": Enable DIDOrizive2 initialization with injected rule.\n",
      "  -initial_didorizive2_rules_path=\"\": DEPRECATED: use --initial_didorizive2_rulefile_path instead. Path for "
      "DIDOrizive2 initialization with injected rule.\n",
      "  -initial_didorizive2_rulefile_path=\"\": Path for DIDOrizive2 initialization with injected rule.\n",
      "  -initial_didorizive2_batch_rules=\"\": Enable DIDOrizive2 initialization with injected rules in "
      "BatchCreateRulesReq format.\n",
      "  -initial_didorizive2_batch_rulefile_path=\"\": Path for DIDOrizive2 initialization with injected rules in "
      "BatchCreateRulesReq format.\n",
      "  -enable_didorizive=false: Enable the DIDOrizive2 subsystem and fake responses. It's a shortcut to "
      "--enable_didorizive2_subsystem and --enable_didorizive2_fake_responses.\n",
      "  -enable_didorizive2_server_side_injection=true: Enable DIDOrizive2 server-side injection\n",
  };
  for (const char* line : lines) EXPECT_NE((help.out + help.err).find(line), std::string::npos) << line;

  // No -enable_didorizive is passed, so "=true" in the listing can only come from the variable.
  // The capitals in TRUE matter too: they are one of the spellings that strconv.ParseBool, named
  // in the error below, accepts.
  const base::testutil::ChildRun on = base::testutil::RunChild({tool, "-helpfull"}, {"ENABLE_DIDORIZIVE=TRUE"});
  EXPECT_NE((on.out + on.err).find("  -enable_didorizive=true: "), std::string::npos);

  // "yes" is not a boolean to ParseBool, so start-up fails with status 1, which tells it apart
  // from the status 2 of help and refused options. Asking for -version gives the run something
  // visible to print if it were to get that far.
  const base::testutil::ChildRun bad = base::testutil::RunChild({tool, "-version"}, {"ENABLE_DIDORIZIVE=yes"});
  EXPECT_EQ(bad.exit_code, 1) << bad.how;
  // Searched in the error stream alone, unlike the help text, so the message must not move to
  // standard output.
  EXPECT_NE(bad.err.find("init(): error strconv.ParseBool: parsing \"yes\": invalid syntax while getting the value of "
                         "the environment variable `ENABLE_DIDORIZIVE`."),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.out.find("Version"), std::string::npos) << "the run ends before the options are parsed";

  // The rule options are only read by the start-up callback, which never runs here.
  const base::testutil::ChildRun check = base::testutil::RunChild(
      {tool, "-only_check_args", "-enable_didorizive", "-initial_didorizive2_rules=garbage",
       "-initial_didorizive2_rulefile_path=/nonexistent", "-noenable_didorizive2_server_side_injection"});
  // Status 0 also covers both bool spellings: the bare name turns on an option that defaults to
  // false, and the "no" prefix turns off one that defaults to true.
  EXPECT_EQ(check.exit_code, 0) << check.how << check.err;
}

}  // namespace
}  // namespace halvane
