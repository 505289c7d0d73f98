/*
 * Compares CurrentUserHomeDir with the home field that getent prints for the same user id.
 */
#include <gtest/gtest.h>

#include "base/context.h"
#include "cloud/platform/process/process.h"

namespace cloud::platform::process {
namespace {

TEST(HomeDirTest, TheAccountDatabaseAnswersWhateverHomeSays) {
  auto home = CurrentUserHomeDir();
  ASSERT_TRUE(home) << home.error().message();
  Command c;
  c.argv = {"/bin/sh", "-c", "getent passwd $(id -u) | cut -d: -f6"};
  // Lists no HOME, so the expected value cannot come from it.
  c.env = {"PATH=/usr/bin:/bin"};
  auto out = process::Run(base::Background(), c);
  ASSERT_TRUE(out);
  // cut ends its line with a newline.
  EXPECT_EQ(*home + "\n", out->stdout_data);
}

}  // namespace
}  // namespace cloud::platform::process
