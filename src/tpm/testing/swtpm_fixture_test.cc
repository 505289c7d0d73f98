/*
 * Runs the fixture against a live swtpm to check that tool output comes back, that objects a
 * command loads are flushed before the next one, and that two TPMs can run side by side in one
 * process.
 */
#include "tpm/testing/swtpm_fixture.h"

#include <gtest/gtest.h>

namespace tpm::testing {
namespace {

using SoftwareTpmFixtureTest = SoftwareTpmTest;

TEST_F(SoftwareTpmFixtureTest, AnswersToolsAndFlushesTransientObjects) {
  auto random = tpm().ToolOutput({"tpm2_getrandom", "--hex", "8"});
  ASSERT_TRUE(random) << random.error().message();
  // 8 bytes as hex are 16 characters, so a trailing newline in the output would fail this.
  EXPECT_EQ(random->size(), 16u);

  // An Error converts to true when it holds a failure, so ASSERT_FALSE demands success here.
  ASSERT_FALSE(tpm().Tool({"tpm2_createprimary", "-C", "o", "-G", "ecc", "-c",
                           tpm().Path("primary.ctx")}));
  auto handles = tpm().ToolOutput({"tpm2_getcap", "handles-transient"});
  ASSERT_TRUE(handles) << handles.error().message();
  EXPECT_EQ(*handles, "");
  // A tool that leaves two objects loaded (the primary it reloaded and the key it made).
  ASSERT_FALSE(tpm().Tool({"tpm2_create", "-C", tpm().Path("primary.ctx"), "-G", "ecc", "-u",
                           tpm().Path("key.pub"), "-r", tpm().Path("key.priv"), "-c",
                           tpm().Path("key.ctx")}));
  handles = tpm().ToolOutput({"tpm2_getcap", "handles-transient"});
  ASSERT_TRUE(handles) << handles.error().message();
  EXPECT_EQ(*handles, "");

  // Run hands back a non-zero exit as a result, where Tool would turn it into an error.
  auto failed = tpm().Run({"tpm2_readpublic", "-c", "0x81ffffff"});
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->exit_code, 0);
}

TEST_F(SoftwareTpmFixtureTest, RunsBesideAnotherInstance) {
  auto other = SoftwareTpm::Start();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE((*other)->port(), tpm().port());
  EXPECT_TRUE((*other)->ToolOutput({"tpm2_getrandom", "--hex", "4"}));
  EXPECT_TRUE(tpm().ToolOutput({"tpm2_getrandom", "--hex", "4"}));
}

}  // namespace
}  // namespace tpm::testing
