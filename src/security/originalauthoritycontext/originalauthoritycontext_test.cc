/*
 * Checks that the context holds its own copy of an authority and that the registered preserve
 * function makes a second, independent one for detached work.
 */
#include "security/originalauthoritycontext/originalauthoritycontext.h"

#include <gtest/gtest.h>

#include "debug/detach/detach.h"

namespace security::originalauthoritycontext {
namespace {

TEST(OriginalAuthorityKeyTest, StoredCopyAndDetachedDeepCopy) {
  Init();
  credentials::OriginalAuthority authority;
  authority.mutable_ostrel_info()->set_ostrel_user("alice");
  const base::ContextPtr ctx = WithOriginalAuthority(base::Background(), authority);
  // Changing the source afterwards shows that the context does not refer to the caller's object.
  authority.mutable_ostrel_info()->set_ostrel_user("changed");
  const credentials::OriginalAuthority* stored = FromContext(ctx);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->ostrel_info().ostrel_user(), "alice");
  EXPECT_EQ(FromContext(base::Background()), nullptr);

  const debug::detach::PreserveFunc* preserve = debug::detach::LookupForDetach(&kOaContextKey);
  ASSERT_NE(preserve, nullptr);
  const debug::detach::Preserved carried = (*preserve)(*ctx->Value(&kOaContextKey));
  ASSERT_TRUE(carried.value.has_value());
  const base::ContextPtr detached = base::WithValue(base::Background(), &kOaContextKey, *carried.value);
  const credentials::OriginalAuthority* copy = FromContext(detached);
  ASSERT_NE(copy, nullptr);
  // Different addresses with equal text prove a deep copy rather than a shared pointer.
  EXPECT_NE(copy, stored);
  EXPECT_EQ(copy->ShortDebugString(), stored->ShortDebugString());
  // A value of an unexpected type is dropped: the preserve function returns no value instead of
  // failing.
  EXPECT_FALSE((*preserve)(std::any(42)).value.has_value());
}

}  // namespace
}  // namespace security::originalauthoritycontext
