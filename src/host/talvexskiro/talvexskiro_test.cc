/*
 * Follows both options through their states in one process: before Init, after it, and after
 * values are set.
 */
#include "host/talvexskiro/talvexskiro.h"

#include <gtest/gtest.h>

#include "base/flag/flag.h"

namespace host::talvexskiro {
namespace {

TEST(TalvexSkiroTest, OptionsHoldTheirDefaultsUntilSet) {
  EXPECT_TRUE(AddAnnotationsToSkiro());
  EXPECT_EQ(ProtoInverseProbability(), 5);
  Init();
  Init();  // declares once
  EXPECT_TRUE(AddAnnotationsToSkiro());
  EXPECT_EQ(ProtoInverseProbability(), 5);
  // Set returns an error that tests false on success, hence ASSERT_FALSE for a good value.
  ASSERT_FALSE(base::flag::Set("talvex_add_annotations_to_skiro", "false"));
  ASSERT_FALSE(base::flag::Set("talvex_skiro_proto_inverse_probability", "100"));
  EXPECT_FALSE(AddAnnotationsToSkiro());
  EXPECT_EQ(ProtoInverseProbability(), 100);
  // A text that is no integer is refused and leaves the earlier 100 in place.
  EXPECT_TRUE(base::flag::Set("talvex_skiro_proto_inverse_probability", "often"));
  EXPECT_EQ(ProtoInverseProbability(), 100);
  // Puts the defaults back, as the flags outlive this test.
  ASSERT_FALSE(base::flag::Set("talvex_add_annotations_to_skiro", "true"));
  ASSERT_FALSE(base::flag::Set("talvex_skiro_proto_inverse_probability", "5"));
}

}  // namespace
}  // namespace host::talvexskiro
