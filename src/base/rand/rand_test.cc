/*
 * Checks that seeded draws repeat, that bounded and floating draws keep their ranges, that the
 * system source fills whole buffers, and that threads can draw at once. The draws come from
 * process-wide state, so a test that needs fixed values holds a ScopedSeed for its scope. The
 * concurrent test asserts nothing itself and leaves finding races to ThreadSanitizer.
 */
#include "base/rand/rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace base::rand {
namespace {

std::vector<std::uint64_t> Draw(int n) {
  std::vector<std::uint64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(Uint64());
  return v;
}

TEST(RandTest, ASeededSourceRepeatsAndItsEndRestoresTheSource) {
  std::vector<std::uint64_t> first, again, other;
  {
    ScopedSeed seed(42);
    first = Draw(8);
  }
  {
    ScopedSeed seed(42);
    // Four draws before the inner scope and four after it must equal the eight of `first`, so the
    // inner scope may use up none of the outer sequence.
    again = Draw(4);
    {
      ScopedSeed inner(7);
      other = Draw(4);
    }
    // The outer seed's sequence goes on where it stood.
    for (std::uint64_t v : Draw(4)) again.push_back(v);
  }
  EXPECT_EQ(first, again);
  // Cut to four values because vectors of different lengths would differ whatever they held.
  EXPECT_NE(std::vector<std::uint64_t>(first.begin(), first.begin() + 4), other);
  // The default source is not the seeded one.
  EXPECT_NE(Draw(8), first);
}

TEST(RandTest, BoundedDrawsStayInRangeAndReachEveryValue) {
  ScopedSeed seed(1);
  std::array<int, 3> seen{};
  for (int i = 0; i < 3000; ++i) {
    std::int64_t v = Int64n(3);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3);
    ++seen[v];
  }
  // About 1000 of the 3000 draws fall on each value; the fixed seed keeps the counts the same on
  // every run.
  for (int count : seen) EXPECT_GT(count, 800);
  EXPECT_EQ(Int64n(1), 0);
  for (int i = 0; i < 100; ++i) {
    EXPECT_GE(Int64n(INT64_MAX), 0);
    double f = Float64();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
}

TEST(RandTest, SystemBytesFillTheWholeBuffer) {
  // Large enough that a source giving only part of a request shows in the buffer's tail.
  std::vector<std::uint8_t> a(1 << 16), b(1 << 16);
  ASSERT_FALSE(SystemBytes(a));
  ASSERT_FALSE(SystemBytes(b));
  EXPECT_NE(a, b);
  const auto zero_tail = [](const std::vector<std::uint8_t>& v) {
    return std::all_of(v.end() - 64, v.end(), [](std::uint8_t x) { return x == 0; });
  };
  EXPECT_FALSE(zero_tail(a));
  EXPECT_FALSE(zero_tail(b));
  // An empty span needs no system call and succeeds.
  EXPECT_FALSE(SystemBytes({}));
}

TEST(RandTest, ConcurrentDrawsShareOneGenerator) {
  // Under ThreadSanitizer.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) Int64n(1000);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace base::rand
