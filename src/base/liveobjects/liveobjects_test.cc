/*
 * Takes one profile through adds, a repeated add and removals, checking the count between steps.
 */
#include "base/liveobjects/liveobjects.h"

#include <gtest/gtest.h>

namespace base::liveobjects {
namespace {

TEST(LiveObjectsTest, ProfilesCountWhatIsAddedAndNotYetRemoved) {
  Profile& conns = Named("test.Conn");
  EXPECT_EQ(&conns, &Named("test.Conn"));
  EXPECT_EQ(conns.Name(), "test.Conn");
  int a = 0, b = 0;
  EXPECT_TRUE(conns.Add(&a));
  EXPECT_FALSE(conns.Add(&a));  // already live
  EXPECT_TRUE(conns.Add(&b));
  EXPECT_EQ(conns.Count(), 2u);
  EXPECT_EQ(Named("test.Other").Count(), 0u);
  EXPECT_TRUE(conns.Remove(&a));
  EXPECT_FALSE(conns.Remove(&a));  // not counted any more
  EXPECT_EQ(conns.Count(), 1u);
  // The profile outlives the test, so an address left counted would upset a repeated run in the
  // same process.
  conns.Remove(&b);
}

}  // namespace
}  // namespace base::liveobjects
