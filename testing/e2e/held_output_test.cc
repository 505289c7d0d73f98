// An end-to-end run of the ferrovault-attest binary on a pseudo-terminal whose output the
// customer holds with Ctrl-S from the start, for longer than the connect may take, against a
// genuine test appliance. Half a minute of real time: labelled slow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/terminal_tool.h"

namespace e2e {
namespace {

const std::string kAttestTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest";

// Longer than the connect's 30 seconds, counted from the moment the tool waits to write its first
// line: any time limit it started before that line has passed when the terminal takes the line.
constexpr std::chrono::seconds kHold{32};

using HeldOutputTest = ApplianceFaultTest;

// The terminal takes "Connecting to the Ferrovault..." only when Ctrl-Q is typed; the connect
// then has its own time, finds the appliance and the run succeeds.
TEST_F(HeldOutputTest, OutputHeldPastTheConnectWindowStillConnects) {
  auto appliance = StartAppliance(ip_, records_, {"-scenario=genuine"});
  ASSERT_TRUE(appliance) << appliance.error().message();
  auto tool = TerminalTool::Start({kAttestTool, "-ip=" + ip_, "-env=dev"}, /*hold_output=*/true);
  ASSERT_TRUE(tool) << tool.error().message();
  ASSERT_TRUE((*tool)->AwaitWritingOutput(kToolLimit));
  (*tool)->Watch(kHold);
  ASSERT_TRUE((*tool)->WritingOutput()) << "the tool stopped waiting on the held terminal";
  ASSERT_EQ((*tool)->shown(), "") << "the terminal showed output while it was held";

  ASSERT_TRUE((*tool)->ReleaseOutput());
  ASSERT_TRUE((*tool)->AwaitShown("\nPress enter to exit", kToolLimit));
  ASSERT_TRUE((*tool)->AwaitReadingInput(kToolLimit));
  ASSERT_TRUE((*tool)->Type("\n"));
  auto run = (*tool)->Wait(kToolLimit);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status, 0) << run->out;
  EXPECT_TRUE(run->out.starts_with("\nConnecting to the Ferrovault...\n")) << run->out;
  EXPECT_NE(run->out.find("\nFerrovault Attestation Status: Succeeded\n"), std::string::npos) << run->out;
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(StopAppliance(**appliance), "ATTESTATION_RESULT_SUCCESS\n");
}

}  // namespace
}  // namespace e2e
