// A child's arguments arrive whole whatever they hold: names outside ASCII, as a workstation's
// user folder may have (C:\Users\José, C:\Users\山田), pass through the process runner's command
// line and the child's ProcessArguments unchanged.
#include "base/os/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testutil/child.h"

namespace base::os {
namespace {

TEST(ProcessArgumentsTest, AChildGetsArgumentsOutsideAsciiWhole) {
  const std::vector<std::string> args = {"José", "山田", "𝄞", "C:\\Users\\山田\\AppData\\Roaming\\a b.json",
                                         "-credentials=C:\\Users\\Zoë\\\"quoted\" 𝄞\\"};
  std::vector<std::string> argv = {testutil::BuiltProgram("process_test_child"), "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testutil::ChildRun run = testutil::RunChild(argv);
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(run.out, want) << run.err;
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
}  // namespace base::os
