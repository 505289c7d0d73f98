/*
 * Checks that only a bool true stored under kExemptKey itself makes a context exempt.
 */
#include "rpc/observability/policy/proxied/proxied.h"

#include <gtest/gtest.h>

#include <string>

namespace rpc::observability::policy::proxied {
namespace {

TEST(ProxiedTest, OnlyABooleanTrueExempts) {
  const base::ContextPtr root = base::Background();
  EXPECT_FALSE(IsExempt(root));
  EXPECT_FALSE(IsExempt(nullptr));
  EXPECT_TRUE(IsExempt(WithExempt(root, true)));
  EXPECT_FALSE(IsExempt(WithExempt(root, false)));
  EXPECT_FALSE(IsExempt(base::WithValue(root, &kExemptKey, std::string("true"))));
  // Another key with the same text is another key.
  static constexpr debug::contextkey::Key same_text{"exempt_from_dependency_control_checks"};
  // The lookup goes by the key's address, not its text; static storage gives same_text an address
  // of its own.
  EXPECT_FALSE(IsExempt(base::WithValue(root, &same_text, true)));
}

}  // namespace
}  // namespace rpc::observability::policy::proxied
