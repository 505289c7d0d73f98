/*
 * Checks that wrapping keeps a sentinel recognisable and that the four texts share their start.
 */
#include "offline/common/attestutils/attestutils.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace offline::common::attestutils {
namespace {

TEST(BlockableErrorsTest, WrappedStateValidationKeepsItsIdentityOnly) {
  // Two layers, with %w first at the front and then at the end, so Is has to follow the chain past
  // the outer error.
  base::Error inner = base::Errorf("%w: PCR 4 mismatch", base::Error(kErrStateValidation));
  base::Error outer = base::Errorf("validating state: %w", inner);
  EXPECT_EQ(outer.message(), "validating state: blockable error: appliance state validation failed: PCR 4 mismatch");
  EXPECT_TRUE(base::Is(outer, kErrStateValidation));
  // The shared text prefix must not make one sentinel match another.
  EXPECT_FALSE(base::Is(outer, kErrFailedChallenge));
  EXPECT_FALSE(base::Is(outer, kErrBlockedState));
  EXPECT_FALSE(base::Is(outer, kErrApplianceVerification));
}

TEST(BlockableErrorsTest, TextsShareThePrefix) {
  for (const base::Sentinel* s : {&kErrFailedChallenge, &kErrBlockedState, &kErrStateValidation,
                                  &kErrApplianceVerification}) {
    EXPECT_TRUE(s->text.starts_with("blockable error: ")) << s->text;
  }
}

}  // namespace
}  // namespace offline::common::attestutils
