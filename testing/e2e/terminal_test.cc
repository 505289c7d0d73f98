// End-to-end runs of the ferrovault-attest binary on a pseudo-terminal, as in a customer's
// console window, against the test appliance: a window that closes while the tool works, and
// keys pressed before the exit prompt.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/format.h"
#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/child.h"
#include "testing/e2e/terminal_tool.h"

namespace e2e {
namespace {

const std::string kAttestTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest";

// Waits until the appliance has stopped itself (SIGSTOP) in the middle of a call.
::testing::AssertionResult AwaitApplianceStopped(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) {
      return ::testing::AssertionFailure() << "waitid: " << base::MakeSystemError(errno).message();
    }
    if (info.si_pid == pid) {
      if (info.si_code == CLD_STOPPED) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the appliance ended instead of stopping";
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the appliance did not stop in time";
    }
    std::this_thread::sleep_for(kTerminalPollStep);
  }
}

using TerminalTest = ApplianceFaultTest;

// The console window closes while the appliance answers: the passcode never reaches the customer,
// so the run fails, says so on standard error, and the appliance records a failure.
TEST_F(TerminalTest, PasscodeToAClosedTerminalIsAFailure) {
  auto appliance = StartAppliance(ip_, records_, {"-scenario=stops-at-state-information"});
  ASSERT_TRUE(appliance) << appliance.error().message();
  auto tool = TerminalTool::Start({kAttestTool, "-ip=" + ip_, "-env=dev"});
  ASSERT_TRUE(tool) << tool.error().message();
  ASSERT_TRUE((*tool)->AwaitShown("This takes a few minutes to finish...\n", kToolLimit));
  ASSERT_TRUE(AwaitApplianceStopped((*appliance)->pid(), kToolLimit));

  (*tool)->CloseTerminal();
  (*appliance)->Signal(SIGCONT);
  auto run = (*tool)->Wait(kToolLimit);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err,
            "\nFerrovault Attestation Status: Failed\nERROR: The result could not be shown: writing to the console: "
            "Input/output error\n");
  EXPECT_EQ(StopAppliance(**appliance), "ATTESTATION_RESULT_FAILURE\n");
}

// Keys pressed before the exit prompt shows do not answer it: the tool waits after showing its
// result until Enter is pressed again.
TEST_F(TerminalTest, KeysPressedBeforeTheExitPromptDoNotEndTheTool) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* shown;  // before the keys are pressed
    bool appliance_stops;  // the appliance stops itself before its answer, until the keys are pressed
    const char* keys;
    int status;
    const char* result;  // shown before the exit prompt
  } cases[] = {
      {"Enter while the tool works", "stops-at-state-information", "This takes a few minutes to finish...\n", true,
       "\n", 0, "\nUse this passcode in the form provided by the Ferrovault team for next steps.\n"},
      // An end of input (Ctrl-D) answers the question, not the exit prompt.
      {"end of input as the suspension answer", "self-verification-refused-once",
       "Is the appliance suspended? (y/n)\n", false, "\x04", 1,
       "\nFor assistance, please contact the Ferrovault support team.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appliance = StartAppliance(ip_, records_, {std::string("-scenario=") + c.scenario});
    ASSERT_TRUE(appliance) << appliance.error().message();
    auto tool = TerminalTool::Start({kAttestTool, "-ip=" + ip_, "-env=dev"});
    ASSERT_TRUE(tool) << tool.error().message();
    ASSERT_TRUE((*tool)->AwaitShown(c.shown, kToolLimit));
    if (c.appliance_stops) {
      ASSERT_TRUE(AwaitApplianceStopped((*appliance)->pid(), kToolLimit));
    }
    ASSERT_TRUE((*tool)->Type(c.keys));
    if (c.appliance_stops) (*appliance)->Signal(SIGCONT);

    const std::string prompt = std::string(c.result) + "\nPress enter to exit";
    ASSERT_TRUE((*tool)->AwaitShown(prompt, kToolLimit));
    ASSERT_TRUE((*tool)->AwaitReadingInput(kToolLimit));
    ASSERT_TRUE((*tool)->Type("\n"));
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, c.status);
    EXPECT_TRUE(run->out.ends_with(prompt)) << run->out;
    EXPECT_EQ(run->err, "");
    (*appliance)->Signal(SIGTERM);
    EXPECT_TRUE((*appliance)->Wait(kStopLimit));
  }
}

}  // namespace
}  // namespace e2e
