// Without a symbolizer every frame is its address, in full.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "base/os/thread.h"
#include "base/stackdump/stackdump.h"

namespace base {
namespace {

TEST(StackdumpWindowsTest, FramesAreTheirAddresses) {
  const std::vector<std::uintptr_t> pcs = stackdump::CallerPC(0);
  ASSERT_GE(pcs.size(), 2u);
  char first[64];
  // The expected text is built from the captured address, which can differ from run to run; only
  // the first frame's two lines are compared.
  std::snprintf(first, sizeof first, "?\n\tpc=0x%" PRIxPTR "\n", pcs[0]);
  EXPECT_TRUE(stackdump::Stack{pcs}.String().starts_with(first)) << stackdump::Stack{pcs}.String();
  EXPECT_EQ(stackdump::HeaderLine(), "thread " + std::to_string(os::CurrentThreadId()) + " [running]:\n");
  const std::vector<stackdump::Frame> frames = stackdump::Stack{pcs}.Frames();
  // Without debug information no address expands into several inlined frames, so addresses and
  // frames pair one to one.
  ASSERT_EQ(frames.size(), pcs.size());
  EXPECT_EQ(frames[0].function, "");
}

}  // namespace
}  // namespace base
