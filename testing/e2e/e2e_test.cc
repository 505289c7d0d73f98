// End-to-end runs of the ferrovault-attest binary against the test appliance
// (ferrovault-appliance, on a software TPM), one appliance per run on a loopback address of its
// own: for every scenario the tool's status, its transcript, and the report the appliance
// received.
#include <signal.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "attestation/event_type.h"
#include "attestation/testing/log_builder.h"
#include "base/format.h"
#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/child.h"
#include "tpm/testing/swtpm_fixture.h"

namespace e2e {
namespace {

const std::string kTool = ToolProgram("FERROVAULT_E2E_TOOL", HALVANE_BINARY_DIR "/bin/ferrovault-attest");
// The tool stamped with a release version, built like a test build with the in-tree keys.
const std::string kStampedTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest-teststamp";
const std::string kEventLogs = HALVANE_EVENTLOGS_DIR "/";

constexpr const char* kSucceeded = "\nFerrovault Attestation Status: Succeeded\n";
constexpr const char* kFailed = "\nFerrovault Attestation Status: Failed\n";
constexpr const char* kPasscodeLine = "Ferrovault Attestation Passcode: ";
constexpr const char* kSuccess = "ATTESTATION_RESULT_SUCCESS";
constexpr const char* kFailure = "ATTESTATION_RESULT_FAILURE";

// One run: the appliance's scenario and log, the tool's extra options and standard input
// (answers to its prompts, the last one to "Press enter to exit"), and what must come of it.
struct Case {
  std::string name;
  const char* scenario;
  // The log served instead of the appliance's own: a real log's file name in the fixtures, or
  // kStartupLocality3 for a small log of a platform that started its TPM at locality 3.
  std::string event_log;
  std::vector<std::string> options;
  const char* input;
  int status;
  const char* report;                // the result the appliance recorded
  std::vector<std::string> holds;    // texts the tool's standard output holds
  std::vector<std::string> lacks;    // texts it must not hold
  std::string tool = kTool;
  std::string err_holds{};           // a text the tool's standard error holds
};

// gtest names a case by it in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The lines the tool printed between its server-log markers.
std::vector<std::string> ServerLogLines(const std::string& out) {
  constexpr std::string_view kBegin = "\n--- Fetching recent server logs ---\n";
  const std::size_t begin = out.find(kBegin);
  const std::size_t end = out.find("--- End of server logs ---\n");
  std::vector<std::string> lines;
  if (begin == std::string::npos || end == std::string::npos || end < begin) return lines;
  std::istringstream in(out.substr(begin + kBegin.size(), end - begin - kBegin.size()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr const char* kStartupLocality3 = "startup locality 3";

// Writes a crypto-agile log whose StartupLocality event says the TPM started at locality 3
// (PCR 0 then starts at ...03), with a firmware version and the separators of PCRs 0-7.
bool WriteStartupLocality3Log(const std::string& path) {
  using attestation::Hash;
  auto log = attestation::testing::LogBuilder::CryptoAgile({Hash::kSHA1, Hash::kSHA256});
  const std::string_view signature("StartupLocality\0\x03", 17);
  log.AddRaw(0, attestation::kEvNoAction.value, {base::Bytes(20), base::Bytes(32)}, base::AsBytes(signature));
  log.Add(0, 0x8, std::string_view("\0\0", 2));
  for (std::uint32_t pcr = 0; pcr < 8; ++pcr) log.Add(pcr, attestation::kEvSeparator.value, std::string(4, '\0'));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(log.Bytes().data()), static_cast<std::streamsize>(log.Bytes().size()));
  return static_cast<bool>(out.flush());
}

class EndToEndTest : public ::testing::TestWithParam<Case> {
 protected:
  // The appliance needs the software-TPM tools: without them the runs skip, except under CI.
  void SetUp() override {
    tpm::testing::SkipOrFailWithoutTools();
  }
};

TEST_P(EndToEndTest, ToolAgainstAppliance) {
  const Case& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(kAppliance)) << kAppliance << " is not built";
  TempDir records;
  ASSERT_FALSE(records.path().empty());
  const std::string ip = FreeLoopbackAddress();
  ASSERT_FALSE(ip.empty()) << "no free loopback address";

  std::vector<std::string> appliance_args = {std::string("-scenario=") + c.scenario};
  if (c.event_log == kStartupLocality3) {
    const std::string path = (records.path() / "startup-locality-3.bin").string();
    ASSERT_TRUE(WriteStartupLocality3Log(path)) << path;
    appliance_args.push_back("-event_log=" + path);
  } else if (!c.event_log.empty()) {
    const std::string path = kEventLogs + c.event_log;
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
    appliance_args.push_back("-event_log=" + path);
  }
  auto appliance = StartAppliance(ip, records, appliance_args);
  ASSERT_TRUE(appliance) << appliance.error().message();

  std::vector<std::string> tool_args = {c.tool, "-ip=" + ip, "-env=dev"};
  tool_args.insert(tool_args.end(), c.options.begin(), c.options.end());
  auto tool = Child::Start(tool_args, c.input);
  ASSERT_TRUE(tool) << tool.error().message();
  auto run = (*tool)->Wait(kToolLimit);
  ASSERT_TRUE(run) << run.error().message();

  (*appliance)->Signal(SIGTERM);
  auto stopped = (*appliance)->Wait(kStopLimit);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, 0) << "appliance standard error:\n" << stopped->err;

  const std::string& out = run->out;
  SCOPED_TRACE("tool output:\n" + out + "\ntool standard error:\n" + run->err +
               "\nappliance standard error:\n" + stopped->err);
  EXPECT_EQ(run->status, c.status);
  EXPECT_NE(run->err.find(c.err_holds), std::string::npos) << c.err_holds;
  ExpectNoStartUpUsageError(run->err);
  for (const std::string& text : c.holds) EXPECT_NE(out.find(text), std::string::npos) << text;
  for (const std::string& text : c.lacks) EXPECT_EQ(out.find(text), std::string::npos) << text;
  EXPECT_TRUE(out.ends_with("\nPress enter to exit")) << "the tool ends with its exit prompt";
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence reaches the console";
  // The appliance's own log lines: at most the 20 asked for, each marked as the appliance's.
  const std::vector<std::string> server_lines = ServerLogLines(out);
  EXPECT_LE(server_lines.size(), 20u);
  for (const std::string& line : server_lines) {
    EXPECT_TRUE(line.starts_with("  server: ") || line == "No server logs received." ||
                line.starts_with("ERROR: Failed to fetch server logs: "))
        << line;
  }

  // Success prints the passcode the appliance handed out, once; nothing else prints one.
  const std::string passcode = Slurp(records.path() / "validation_passcode");
  ASSERT_TRUE(passcode.size() > 1 && passcode.ends_with("\n")) << "recorded passcode " << passcode;
  const std::string passcode_line = std::string("\n") + kPasscodeLine + passcode;
  if (c.status == 0) {
    EXPECT_NE(out.find(passcode_line), std::string::npos);
    EXPECT_EQ(out.find(kPasscodeLine), out.rfind(kPasscodeLine));
    EXPECT_NE(out.find(kSucceeded), std::string::npos);
    EXPECT_LT(out.find(kSucceeded), out.find(kPasscodeLine));
  } else {
    EXPECT_EQ(out.find(kPasscodeLine), std::string::npos);
    EXPECT_EQ(out.find(passcode.substr(0, passcode.size() - 1)), std::string::npos);
    EXPECT_NE(out.find(kFailed), std::string::npos);
  }

  EXPECT_EQ(Slurp(records.path() / "report_result"), std::string(c.report) + "\n");
  const std::string logs = Slurp(records.path() / "report_logs");
  EXPECT_NE(logs.find("Attestation client version"), std::string::npos) << "report logs:\n" << logs;
}

// The scenarios in which the tool must refuse the appliance, with the cause its -v error line
// names.
struct Refusal {
  const char* scenario;  // or the stem of a real log
  const char* why;
};

const Refusal kRefusals[] = {
    {"tampered-event-log", "validating state: failed to validate event log"},
    // The log stops after its Spec ID record, so it explains none of the quoted values.
    {"truncated-event-log",
     "validating state: failed to validate event log, error: pcr0 has no events in the event log, "
     "blockable error: appliance state validation failed"},
    {"stale-nonce", "validating state: validating the Quote: quote 0: nonce = "},
    {"other-tpm", "validating state: verifying TPM measurements: ek measurements are different"},
    {"tampered-artefact",
     "verifying signature on data received from SignatureData RPC: validating signature on file \"FV binary\""},
    {"reordered-pcrs", "validating state: verifying TPM measurements: pcr4 measurements are different"},
    // The extra record carries the expected value, but no quote covers it.
    {"duplicate-pcr7", "validating state: validating the Quote: some PCRs were not covered by a quote: 7 (SHA-256)"},
};

// "tampered-event-log" -> "TamperedEventLog", for test names.
std::string CamelCase(std::string_view dashed) {
  std::string name;
  bool upper = true;
  for (char ch : dashed) {
    if (ch == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return name;
}

// Real logs the tool refuses, by their record of Secure Boot: the SecureBoot variable measured
// with no data (firmware that has no such variable), or Secure Boot on without any key used.
const Refusal kRefusedLogs[] = {
    {"event-arch-linux", "failed to parse secure boot state, error: event 3: SecureBoot data len is 0, expected 1"},
    {"event-sd-boot-fedora37", "failed to parse secure boot state, error: event 4: SecureBoot data len is 0"},
    {"event-uefi-sha1-log", "failed to parse secure boot state, error: event 1: SecureBoot data len is 0"},
    {"event-uefivar", "failed to parse secure boot state, error: secure boot was enabled but no key was used"},
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"Genuine", "genuine", "", {}, "\n", 0, kSuccess,
       {"\nConnecting to the Ferrovault...\n", "\nAttestating Ferrovault (session ID: ", kSucceeded,
        "\nUse this passcode in the form provided by the Ferrovault team for next steps.\n"},
       {"ERROR", "WARNING"}},
      {"GenuineVerbose", "genuine", "", {"-v"}, "\n", 0, kSuccess, {kSucceeded}, {"ERROR", "WARNING"}},
      // The first self-verification says not verified; the tool asks whether the appliance is
      // suspended, and the answer decides.
      {"SelfVerificationRefusedOnceConfirmed", "self-verification-refused-once", "", {}, "y\n\n", 0, kSuccess,
       {"Is the appliance suspended? (y/n)\n", kSucceeded}, {}},
      {"SelfVerificationRefusedOnceDenied", "self-verification-refused-once", "", {}, "n\n\n", 1, kFailure,
       {"Is the appliance suspended? (y/n)\n", kFailed}, {}},
      {"SelfVerificationRefusedOnceSkipTpm", "self-verification-refused-once", "", {"-skip_tpm=true"}, "\n", 0,
       kSuccess, {kSucceeded}, {"Is the appliance suspended?"}},
      {"FailingPasscodes", "failing-passcodes", "", {}, "\n", 1, kFailure, {kFailed}, {"ERROR"}},
      {"FailingPasscodesVerbose", "failing-passcodes", "", {"-v"}, "\n", 1, kFailure,
       {kFailed, "ERROR: Fetching passcodes failed: ", "--- Attempting to send client logs to appliance ---\n",
        "\n--- Fetching recent server logs ---\n  server: FetchSessionID\n  server: FetchPasscodes\n"},
       {}},
      // Without a session id the tool announces the attestation without one and goes on.
      {"FailingSessionId", "failing-session-id", "", {}, "\n", 0, kSuccess,
       {"\nAttestating Ferrovault. This takes a few minutes to finish...\n", kSucceeded}, {"WARNING"}},
      {"FailingSessionIdVerbose", "failing-session-id", "", {"-v"}, "\n", 0, kSuccess,
       {"WARNING: Fetching session ID failed: ", kSucceeded}, {}},
      // The appliance records the report, then fails the call: the tool only warns (with -v).
      {"FailingReport", "failing-report", "", {}, "\n", 0, kSuccess, {kSucceeded}, {"WARNING"}},
      {"FailingReportVerbose", "failing-report", "", {"-v"}, "\n", 0, kSuccess,
       {kSucceeded, "WARNING: Failed to send client report to server: "}, {}},
  };
  // A release (stamped) build never trusts the development key that signs the test appliance,
  // even when it was built with it.
  cases.push_back({"StampedToolRefusesTheDevelopmentKey", "genuine", "", {"-v"}, "\n", 1, kFailure,
                   {kFailed, "ERROR: Ferrovault validation failed: validating state: validating signature on TPM "
                             "measurements: signature could not be verified"},
                   {kSucceeded},
                   kStampedTool, "not trusting the development key in the built-in devkeys.pub"});
  for (const Refusal& r : kRefusals) {
    cases.push_back({CamelCase(r.scenario), r.scenario, "", {}, "\n", 1, kFailure, {kFailed}, {"ERROR", "--- "}});
    cases.push_back({CamelCase(r.scenario) + "Verbose", r.scenario, "", {"-v"}, "\n", 1, kFailure,
                     {kFailed, std::string("ERROR: Ferrovault validation failed: ") + r.why,
                      "--- Attempting to send client logs to appliance ---\n"},
                     {}});
  }
  // Real measured-boot logs served by the appliance and replayed into its TPM. The tool
  // accepts those whose Secure Boot records it can read, and refuses the others.
  for (std::string log : {"event-bootorder", "event-moklisttrusted", "event-uefiaction", "event-uefiservices", "event"}) {
    cases.push_back({"GenuineWith" + CamelCase(log), "genuine", log + ".bin", {}, "\n", 0, kSuccess, {kSucceeded},
                     {"ERROR", "WARNING"}});
  }
  // The appliance starts its TPM at the log's locality; the tool replays PCR 0 from it.
  cases.push_back({"GenuineWithStartupLocality3", "genuine", kStartupLocality3, {}, "\n", 0, kSuccess, {kSucceeded},
                   {"ERROR", "WARNING"}});
  // A real log cut after its Spec ID record, beside the TPM that replayed the whole log.
  cases.push_back({"TruncatedEventBootorder", "truncated-event-log", "event-bootorder.bin", {"-v"}, "\n", 1, kFailure,
                   {kFailed, "ERROR: Ferrovault validation failed: validating state: failed to validate event log, "
                             "error: pcr0 has no events in the event log"},
                   {}});
  for (const Refusal& r : kRefusedLogs) {
    cases.push_back({"GenuineWith" + CamelCase(r.scenario), "genuine", std::string(r.scenario) + ".bin", {"-v"},
                     "\n", 1, kFailure,
                     {kFailed, std::string("ERROR: Ferrovault validation failed: validating state: ") + r.why}, {}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEndTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Runs under faults of the workstation's console or of the appliance itself.
using EndToEndFaultTest = ApplianceFaultTest;

// Standard output on a full disk or closed: the passcode never reaches the customer, so the run
// fails, says so on standard error, and the appliance records a failure.
TEST_F(EndToEndFaultTest, PasscodeThatCannotBeShownIsAFailure) {
  struct Case {
    const char* name;
    Output output;
    const char* cause;
  } cases[] = {
      {"/dev/full", Output::kDevFull, "No space left on device"},
      {"closed", Output::kClosed, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appliance = StartAppliance(ip_, records_, {});
    ASSERT_TRUE(appliance) << appliance.error().message();
    auto tool = Child::Start({kTool, "-ip=" + ip_, "-env=dev"}, "\n", c.output);
    ASSERT_TRUE(tool) << tool.error().message();
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, std::string("\nFerrovault Attestation Status: Failed\nERROR: The result could not be shown: "
                                    "writing to the console: ") +
                            c.cause + "\n");
    EXPECT_EQ(StopAppliance(**appliance), std::string(kFailure) + "\n");
  }
}

// An appliance that stops (SIGSTOP) in the middle of a call: the channel's keepalive ping, sent
// once the appliance has been silent for about five minutes, goes unanswered and the run ends
// with the transport's error about 20 s later, not at the flow's 600-second deadline (the wait
// below ends before it); the appliance receives no success.
TEST_F(EndToEndFaultTest, StoppedApplianceEndsTheRunWithATransportError) {
  constexpr std::chrono::seconds kBeforeTheFlowsDeadline{540};
  auto appliance = StartAppliance(ip_, records_, {"-scenario=stops-at-state-information"});
  ASSERT_TRUE(appliance) << appliance.error().message();
  auto tool = Child::Start({kTool, "-ip=" + ip_, "-env=dev", "-v"}, "\n");
  ASSERT_TRUE(tool) << tool.error().message();
  auto run = (*tool)->Wait(kBeforeTheFlowsDeadline);
  ASSERT_TRUE(run) << run.error().message();
  SCOPED_TRACE("tool output:\n" + run->out + "\ntool standard error:\n" + run->err);
  EXPECT_EQ(run->status, 1);
  EXPECT_NE(run->out.find(kFailed), std::string::npos);
  EXPECT_NE(run->out.find("ERROR: Ferrovault validation failed: state information rpc failed: rpc error: code = "
                          "Unavailable desc = "),
            std::string::npos);
  EXPECT_EQ(run->out.find(kPasscodeLine), std::string::npos);
  EXPECT_NE(StopAppliance(**appliance), std::string(kSuccess) + "\n");
}

}  // namespace
}  // namespace e2e
