/*
 * Checks that thread ids are positive, steady and different between two threads.
 */
#include "base/os/thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace base::os {
namespace {

TEST(ThreadTest, EachThreadHasItsOwnSteadyId) {
  const std::int64_t mine = CurrentThreadId();
  EXPECT_GT(mine, 0);
  EXPECT_EQ(CurrentThreadId(), mine);
  std::int64_t other = 0;
  // The join makes the write to other visible to the checks below.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_GT(other, 0);
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace base::os
