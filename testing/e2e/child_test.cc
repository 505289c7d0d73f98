// The child-process helper of the end-to-end tests, over /bin/sh.
#include "testing/e2e/child.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace e2e {
namespace {

constexpr std::chrono::seconds kLimit{60};

TEST(ChildTest, FeedsInputAndCollectsLinesOutputAndStatus) {
  // The script swaps the two input lines between its outputs, so a mix-up of the streams or of the
  // input's order shows.
  auto child = Child::Start({"/bin/sh", "-c", "echo ready; read a; read b; echo \"$b\" >&2; echo \"$a\"; exit 3"},
                            "first\nsecond\n");
  ASSERT_TRUE(child) << child.error().message();
  auto line = (*child)->AwaitLine(kLimit);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "ready");
  auto outcome = (*child)->Wait(kLimit);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, 3);
  // Includes "ready" although AwaitLine has returned it: Wait gives the whole output.
  EXPECT_EQ(outcome->out, "ready\nfirst\n");
  EXPECT_EQ(outcome->err, "second\n");
}

TEST(ChildTest, OutputThatEndsWithoutALineFails) {
  auto child = Child::Start({"/bin/sh", "-c", "printf partial; echo broken >&2; exit 2"}, "");
  ASSERT_TRUE(child) << child.error().message();
  auto line = (*child)->AwaitLine(kLimit);
  ASSERT_FALSE(line);
  // AwaitLine gives up early only when both pipes are at their end, so standard error is complete
  // in the message.
  EXPECT_NE(line.error().message().find("broken"), std::string::npos) << line.error().message();
}

// A child that leaves a process behind holding its pipes: the leftover is ended with it.
TEST(ChildTest, EndsWhatTheChildLeftInItsGroup) {
  auto child = Child::Start({"/bin/sh", "-c", "sleep 1000 & echo started"}, "");
  ASSERT_TRUE(child) << child.error().message();
  // The leftover sleep holds both pipes; unless the group were killed, this wait would run into
  // its 60 seconds.
  auto outcome = (*child)->Wait(kLimit);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, 0);
  EXPECT_EQ(outcome->out, "started\n");
}

TEST(ChildTest, SignalEndsAChild) {
  // exec puts sleep in the shell's own process, the one Signal reaches.
  auto child = Child::Start({"/bin/sh", "-c", "echo up; exec sleep 1000"}, "");
  ASSERT_TRUE(child) << child.error().message();
  // Seeing "up" first shows that the script is running before the signal is sent.
  ASSERT_TRUE((*child)->AwaitLine(kLimit));
  (*child)->Signal(SIGTERM);
  auto outcome = (*child)->Wait(kLimit);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, -1);
  EXPECT_EQ(outcome->signal, SIGTERM);
}

}  // namespace
}  // namespace e2e
