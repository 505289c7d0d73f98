/*
 * Checks that a new message belongs to the wrapper's region and starts unset, that a slice starts
 * zeroed, and that Free is reported; neither value is touched afterwards.
 */
#include "base/arena/arena.h"

#include <gtest/gtest.h>

#include "base/status/proto/status.pb.h"

namespace base::arena {
namespace {

TEST(Arena, PlacesMessagesAndSlicesInTheRegion) {
  Arena arena;
  auto* proto = arena.New<util::StatusProto>();
  EXPECT_EQ(proto->GetArena(), arena.get());
  EXPECT_FALSE(proto->has_code());
  proto->set_message("in the region");
  std::span<std::uint64_t> slice = arena.Slice<std::uint64_t>(16);
  ASSERT_EQ(slice.size(), 16u);
  for (std::uint64_t v : slice) EXPECT_EQ(v, 0u);
  arena.Free();
  EXPECT_TRUE(arena.freed());
}

}  // namespace
}  // namespace base::arena
