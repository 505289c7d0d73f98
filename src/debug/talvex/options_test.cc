/*
 * Runs a built program as a child with talvex options and judges them by its exit code and output,
 * which covers option handling from the command line on.
 */
#include "debug/talvex/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testutil/child.h"

namespace debug::talvex {
namespace {

using ::testing::HasSubstr;

TEST(TalvexToolOptionsTest, ReservedDefaultTagEndsWithStatusTwoAndRetiredOptionIsAccepted) {
  const std::string tool = base::testutil::BuiltProgram("ferrovault-attest");
  const auto refused = base::testutil::RunChild({tool, "-talvex_default_tags=originator:x"});
  EXPECT_EQ(refused.exit_code, 2) << refused.how;
  EXPECT_THAT(refused.err, HasSubstr("-talvex_default_tags: tag originator must not be set"));

  // The help run ends the same way with the retired option as without it.
  const auto plain = base::testutil::RunChild({tool, "-helpfull"});
  const auto retired = base::testutil::RunChild({tool, "-talvex_add_incoming_method_tag", "-helpfull"});
  // Comparing with the plain run avoids fixing what a help run's exit code is.
  EXPECT_EQ(retired.exit_code, plain.exit_code) << retired.err;
  // Error output must not name the retired option, so a complaint about it fails here.
  EXPECT_THAT(retired.err, ::testing::Not(HasSubstr("talvex_add_incoming_method_tag")));
  EXPECT_THAT(plain.out + plain.err, HasSubstr("A set of tags added to all talvex.Handles."));
}

}  // namespace
}  // namespace debug::talvex
