#include "base/exit.h"

#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace base {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

// _Exit skips LeakSanitizer's own check, so the exit path runs it: a leak fails the process.
TEST(ExitTest, LeaksFailAProcessThatEndsThroughExit) {
  if (!kLeakChecked) GTEST_SKIP() << "only a sanitizer build (-DSANITIZE=ON) checks for leaks";
  const testutil::ChildRun leak = testutil::RunChild({testutil::BuiltProgram("exit_driver"), "leak"});
  EXPECT_EQ(leak.exit_code, kLeakExitStatus) << leak.err;
  EXPECT_NE(leak.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << leak.err;
  const testutil::ChildRun clean = testutil::RunChild({testutil::BuiltProgram("exit_driver")});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
}

}  // namespace
}  // namespace base
