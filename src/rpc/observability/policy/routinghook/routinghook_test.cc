/*
 * Checks that the identity is taken from the environment on the first call, kept afterwards and
 * logged once.
 */
#include "rpc/observability/policy/routinghook/routinghook.h"

#include <gtest/gtest.h>

#include "base/testutil/log_capture.h"
#include "cloud/testing/scoped_env.h"

namespace rpc::observability::policy::routinghook {
namespace {

TEST(RoutingHookTest, TheIdentityIsReadOnceFromTheTaskHandle) {
  base::testutil::LogCapture log;
  {
    // The handle has to be in place before the first RoutingIdentity call of the process, because
    // that result is kept. Its second and third dot-separated fields give "frontend" and
    // "svc-user".
    cloud::testing::ScopedEnv handle("OSTREL_TASK_HANDLE", "3.frontend.svc-user.1234");
    EXPECT_EQ(RoutingIdentity().ostrel_job, "frontend");
    EXPECT_EQ(RoutingIdentity().ostrel_user, "svc-user");
  }
  // The scoped variable is gone by now; the name remains because nothing is read again.
  EXPECT_EQ(RoutingIdentity().ostrel_job, "frontend");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] routinghook: Initialized with OstrelJob=\"frontend\", OstrelUser=\"svc-user\""),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace rpc::observability::policy::routinghook
