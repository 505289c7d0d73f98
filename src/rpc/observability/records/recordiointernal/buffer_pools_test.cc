#include "rpc/observability/records/recordiointernal/buffer_pools.h"

#include <gtest/gtest.h>

namespace rpc::observability::records::recordiointernal {
namespace {

TEST(BufferPools, GetRoundsUpToItsClassAndLargeRequestsStayOutside) {
  struct {
    std::size_t n;
    std::size_t capacity;
  } const cases[] = {
      {0, 1024}, {1024, 1024}, {1025, 2048}, {std::size_t{1} << 29, std::size_t{1} << 29},
      {(std::size_t{1} << 29) + 1, (std::size_t{1} << 29) + 1},
  };
  for (const auto& c : cases) {
    BufferPools pools;
    const base::Bytes list = pools.Get(c.n);
    EXPECT_EQ(list.size(), 0u) << c.n;
    EXPECT_EQ(list.capacity(), c.capacity) << c.n;
  }
  EXPECT_EQ(BufferPools::GetClass((std::size_t{1} << 29) + 1), -1);
}

TEST(BufferPools, PutFilesUnderTheClassItsCapacityCovers) {
  BufferPools pools;
  base::Bytes odd;
  odd.reserve(3000);
  odd.resize(17);
  const std::uint8_t* storage = odd.data();
  EXPECT_EQ(BufferPools::PutClass(3000), 1);  // 2048
  pools.Put(std::move(odd));
  EXPECT_EQ(pools.Get(4096).capacity(), 4096u);  // the 4096 class is still empty
  const base::Bytes again = pools.Get(1500);
  EXPECT_EQ(again.data(), storage);
  EXPECT_EQ(again.size(), 0u);
  // Lists outside the classes are dropped.
  EXPECT_EQ(BufferPools::PutClass(1023), -1);
  EXPECT_EQ(BufferPools::PutClass(std::size_t{1} << 30), -1);
  EXPECT_EQ(BufferPools::PutClass((std::size_t{1} << 30) - 1), 19);
}

TEST(PooledBuffer, GrowsThroughThePoolsAndLetsLargeListsGoOnReset) {
  BufferPools pools;
  buffer b(pools);
  EXPECT_EQ(b.Len(), 0u);
  const base::Bytes data(3000, 0xAB);
  EXPECT_EQ(b.Write(data), 3000u);
  b.Write(data);
  EXPECT_EQ(b.Len(), 6000u);
  EXPECT_EQ(b.Bytes()[5999], 0xAB);
  EXPECT_EQ(b.List().capacity(), 8192u);  // moved on to a list for 6000 bytes
  b.Reset();  // small enough to keep
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_EQ(b.List().capacity(), 8192u);

  b.Write(base::Bytes(70000, 1));
  const std::uint8_t* large = b.Bytes().data();
  b.Reset();  // above 64 KiB: back to the pools, and the next list is sized for the last length
  EXPECT_EQ(b.Len(), 0u);
  b.Grow(10);
  EXPECT_EQ(b.List().capacity(), 131072u);
  EXPECT_EQ(b.Bytes().data(), large);
}

}  // namespace
}  // namespace rpc::observability::records::recordiointernal
