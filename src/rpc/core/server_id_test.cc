/*
 * Checks both ways of making an id with fake sources and a fixed clock, then checks that the
 * system's random source really writes to its buffer.
 */
#include "rpc/core/server_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace rpc {
namespace {

TEST(ServerIDTest, EightRandomBytesReadBigEndianElseTheTimeInNanoseconds) {
  const base::FakeClock clock(base::TimePoint(std::chrono::seconds(1700000000)) + std::chrono::nanoseconds(42));
  const auto counting = [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    return true;
  };
  // The bytes run from 1 to 8; a little-endian reading would give 0x0807060504030201.
  EXPECT_EQ(NewServerID(counting, clock), 0x0102030405060708u);
  const auto failing = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(NewServerID(failing, clock), 1700000000000000042u);
}

TEST(ServerIDTest, TheKernelSourceFillsEightBytes) {
  std::uint8_t bytes[8] = {};
  std::uint8_t other[8] = {};
  ASSERT_TRUE(KernelRandom(bytes));
  ASSERT_TRUE(KernelRandom(other));
  // A source that reported success without writing would leave both buffers zero and equal.
  EXPECT_NE(std::memcmp(bytes, other, sizeof bytes), 0);
}

}  // namespace
}  // namespace rpc
