/*
 * Works on a locally built test point and leaves the process-wide one alone, so nothing set here
 * reaches other code.
 */
#include "rpc/observability/policy/testpoints/testpoints.h"

#include <gtest/gtest.h>

namespace rpc::observability::policy::testpoints {
namespace {

TEST(TestpointsTest, TheSignalIsHandedOutOnceAndTimeoutsAreKeptInOrder) {
  TestPoint18468511 point;
  EXPECT_EQ(point.Timeout(), base::Duration(0));
  EXPECT_FALSE(point.Chan().has_value());
  base::Signal held;
  point.SetSignal(held);
  auto first = point.Chan();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(point.Chan().has_value());
  // Closing held is seen through first, so the signal handed out shares its state with the one
  // that was set.
  held.Close();
  EXPECT_TRUE(first->Closed());
  point.StoreTimeout(std::chrono::seconds(20));
  point.StoreTimeout(std::chrono::seconds(5));
  EXPECT_EQ(point.StoredTimeouts(), (std::vector<base::Duration>{std::chrono::seconds(20), std::chrono::seconds(5)}));
}

}  // namespace
}  // namespace rpc::observability::policy::testpoints
