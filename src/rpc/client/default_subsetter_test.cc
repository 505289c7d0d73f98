#include "rpc/client/default_subsetter.h"

#include <gtest/gtest.h>

#include "base/log/init.h"
#include "base/registry/registry.h"
#include "base/testutil/scoped_flag.h"
#include "rpc/observability/subsetting/ambrevel/ambrevel.h"
#include "rpc/observability/subsetting/subset/subset.h"
#include "rpc/start/init.h"

namespace rpc {
namespace {

class DefaultSubsetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init starts the RPC runtime's threads (the binary-log queue's writer, the congestion
    // monitor), and the fatal log starts the exit flush's thread: each death test's child is a
    // fresh run of the binary, not a fork of this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    observability::subsetting::subset::Init();
    observability::subsetting::ambrevel::Init();
    Init();
  }
};

TEST_F(DefaultSubsetterTest, RegisteredAlgorithms) {
  for (const char* name : {"ambrevel", "deterministic"}) {
    SCOPED_TRACE(name);
    base::testutil::ScopedFlag flag("rpc_subsetting_algorithm", name);
    auto subsetter = defaultSubsetter();
    ASSERT_NE(subsetter, nullptr);
    EXPECT_EQ(subsetter->Subset({.TotalSize = 10, .SubsetSize = 3, .FrontendIndex = 1, .Down = {}}).size(), 3u);
  }
}

TEST_F(DefaultSubsetterTest, StartUpCheckEndsTheProcessOnAnUnknownName) {
  base::testutil::ScopedFlag flag("rpc_subsetting_algorithm", "nosuch");
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        checkSubsettingAlgorithm();
      }, "Unknown --rpc_subsetting_algorithm \"nosuch\"");
}

TEST_F(DefaultSubsetterTest, StartUpCheckWaitsForTheStartUpRoutine) {
  // Init registered the check without running it; the full start-up routine runs it.
  base::testutil::ScopedFlag flag("rpc_subsetting_algorithm", "nosuch");
  EXPECT_FALSE(halvane::registry::Initialized());
  EXPECT_DEATH(
      {
        base::log::Init();
        halvane::registry::RunInitsForTest();
      }, "Unknown --rpc_subsetting_algorithm \"nosuch\"");
}

}  // namespace
}  // namespace rpc
