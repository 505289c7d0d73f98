/*
 * Checks that Context returns the call context until a user context is set, and that a null call
 * ends the process.
 */
#include "rpc/call.h"

#include <gtest/gtest.h>

#include "base/log/init.h"

namespace rpc {
namespace {

TEST(CallContextTest, PrefersParentThenUserThenCallContext) {
  Call call;
  call.call_context = base::Background();
  EXPECT_EQ(Context(&call), call.call_context);
  call.user_context = base::Background();
  EXPECT_EQ(Context(&call), call.user_context);
  call.parent_context = base::Background();
  EXPECT_EQ(Context(&call), call.parent_context);
}

// GoogleTest runs suites named with the DeathTest ending first, before other tests can start
// threads.
TEST(CallContextDeathTest, NullCallEndsTheProcess) {
  EXPECT_DEATH(
      {
        base::log::Init();  // the standard-error sink
        Context(nullptr);
      },
               "cannot get context from a nil \\*rpc.Call; this indicates API misuse");
}

}  // namespace
}  // namespace rpc
