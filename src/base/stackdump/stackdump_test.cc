/*
 * Checks that do not depend on frames having names: where a capture starts, what an empty stack
 * renders to, and how PruneFrames cuts a text. The capture check compares raw addresses, and the
 * pruning cases are fixed strings, so no symbolizer is involved.
 */
#include "base/stackdump/stackdump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

// Captures on behalf of its caller, and gives the address that it returns to.
[[gnu::noinline]] std::uintptr_t CaptureForCaller(std::vector<std::uintptr_t>& pcs) {
  pcs = stackdump::CallerPC(1);
  // With a skip of 1 the capture starts at this function's caller, and that frame's program
  // counter is the address this function returns to.
  const auto back = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  asm volatile("");
  return back;
}

TEST(StackdumpTest, CapturesStartAtTheRequestedFrame) {
  std::vector<std::uintptr_t> pcs;
  const std::uintptr_t back = CaptureForCaller(pcs);
  ASSERT_FALSE(pcs.empty());
  EXPECT_EQ(pcs[0], back);
}

TEST(StackdumpTest, EmptyStackRendersEmpty) { EXPECT_EQ(stackdump::Stack{}.String(), ""); }

TEST(StackdumpTest, PruneFrames) {
  const std::string two = "thread 1 [running]:\nf()\n\ta.cc:1\ng()\n\tb.cc:2\n";
  struct Case {
    int n;
    std::string text;
    std::string want;
  } cases[] = {
      {0, two, two},
      {1, two, "thread 1 [running]:\ng()\n\tb.cc:2\n"},
      {2, two, "thread 1 [running]:\n"},
      {9, two, "thread 1 [running]:\n"},
      {5, "no line break", "no line break"},
      {3, "h\nf()\n\ta.cc:1\n\nthread 2 [running]:\nx()\n\tx.cc:3\n", "h\n\nthread 2 [running]:\nx()\n\tx.cc:3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(stackdump::PruneFrames(c.n, c.text), c.want) << c.n << " " << c.text;
}

}  // namespace
}  // namespace base
