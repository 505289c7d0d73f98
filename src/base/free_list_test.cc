/*
 * Checks on one thread that FreeList refuses objects beyond the limit and returns the kept ones in
 * last-in, first-out order.
 */
#include "base/free_list.h"

#include <memory>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FreeList, KeepsUpToTheGiversLimitAndHandsOutTheLastKeptFirst) {
  FreeList<std::unique_ptr<int>> list;
  EXPECT_EQ(list.Take(), nullptr);
  auto a = std::make_unique<int>(1);
  auto b = std::make_unique<int>(2);
  auto c = std::make_unique<int>(3);
  // A successful Keep moves from its argument, which leaves the unique_ptr null.
  EXPECT_TRUE(list.Keep(a, 2));
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(list.Keep(b, 2));
  EXPECT_FALSE(list.Keep(c, 2));  // full: the giver still holds it
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, 3);
  EXPECT_EQ(*list.Take(), 2);
  EXPECT_EQ(*list.Take(), 1);
  EXPECT_EQ(list.Take(), nullptr);
}

}  // namespace
}  // namespace base
