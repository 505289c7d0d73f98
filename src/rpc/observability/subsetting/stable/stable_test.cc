/*
 * Pins down exact outputs and draw counts, since callers in separate processes depend on identical
 * sequences. The generator is compared with fixed values, while the bounded draw and the shuffle
 * run on a scripted source, which lets a test force a refusal or a chosen position and count what
 * was consumed.
 */
#include "rpc/observability/subsetting/stable/stable.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/log/init.h"

namespace rpc::observability::subsetting::stable {
namespace {

// Hands out the given values in turn (the last one again once they run out) and counts the
// draws.
class ScriptedStableRand final : public Rand {
 public:
  explicit ScriptedStableRand(std::vector<std::uint32_t> values) : values_(std::move(values)) {}
  void IsStableRand() const override {}
  std::uint32_t Uint32() override {
    // Needs at least one value: with an empty list the subtraction would wrap and the index would
    // fall outside the vector.
    const std::uint32_t v = values_[std::min(draws_, values_.size() - 1)];
    ++draws_;
    return v;
  }
  std::size_t draws() const { return draws_; }

 private:
  std::vector<std::uint32_t> values_;
  std::size_t draws_ = 0;
};

TEST(PCGRand32Test, KnownOutputsFromSeedZero) {
  PCGRand32 rand = NewPCGRand32(0);
  EXPECT_EQ(rand.Uint32(), 0x7A7ECBD9u);
  EXPECT_EQ(rand.Uint32(), 0x89FD6C06u);
  EXPECT_EQ(rand.Uint32(), 0xAE646AA8u);
  // Reset replaces the whole state, so the sequence starts over whatever was drawn before.
  rand.Reset(0);
  EXPECT_EQ(rand.Uint32(), 0x7A7ECBD9u);
}

TEST(UniformUint32Test, DrawsAsTheBoundedDrawPrescribes) {
  struct Case {
    const char* name;
    std::uint32_t lo, hi;
    std::vector<std::uint32_t> values;
    std::uint32_t want;
    std::size_t draws;
  };
  // In the mask case 0xABCDEF12 & 7 is 2, giving 12. In the last case 0x40000000 x 3 is
  // 0xC0000000, whose high half is 0.
  const Case cases[] = {
      {"a single value", 5, 5, {0xDEADBEEF}, 5, 1},
      {"a power-of-two range masks", 10, 17, {0xABCDEF12}, 10 + (0xABCDEF12 & 7), 1},
      {"the full range is the draw", 0, UINT32_MAX, {0x12345678}, 0x12345678, 1},
      // Range of 3: the product's low half 0 is below 2^32 mod 3 = 1, so the draw is refused.
      {"a refused draw is drawn again", 100, 102, {0, 0xFFFFFFFF}, 102, 2},
      // Low half 2^32 - 3 is at least 3: accepted without computing the threshold.
      {"the high half of the product", 0, 2, {0xFFFFFFFF}, 2, 1},
      {"a small draw maps low", 0, 2, {0x40000000}, 0, 1},
  };
  for (const Case& c : cases) {
    ScriptedStableRand rand(c.values);
    EXPECT_EQ(UniformUint32(rand, c.lo, c.hi), c.want) << c.name;
    EXPECT_EQ(rand.draws(), c.draws) << c.name;
  }
}

TEST(ShuffleTest, OneBoundedDrawPerPositionButTheLast) {
  ScriptedStableRand nothing({0});
  Shuffle(nothing, 1, [](std::int64_t, std::int64_t) { ADD_FAILURE() << "swap for n = 1"; });
  Shuffle(nothing, 0, [](std::int64_t, std::int64_t) { ADD_FAILURE() << "swap for n = 0"; });
  EXPECT_EQ(nothing.draws(), 0u);

  // The largest draw always picks the last position.
  ScriptedStableRand top({0xFFFFFFFF});
  std::vector<std::pair<std::int64_t, std::int64_t>> swaps;
  // With c positions left, 0xFFFFFFFF maps to c - 1, by the mask or by the high half, so j is i +
  // (9 - i) = 9 at each step.
  Shuffle(top, 10, [&](std::int64_t i, std::int64_t j) { swaps.emplace_back(i, j); });
  EXPECT_EQ(top.draws(), 9u);
  std::vector<std::pair<std::int64_t, std::int64_t>> want;
  for (std::int64_t i = 0; i < 9; ++i) want.emplace_back(i, 9);
  EXPECT_EQ(swaps, want);

  // Draws that pick the position itself: no swap at all.
  ScriptedStableRand bottom({0, 1, 0});
  // The middle draw has to be 1: three positions are left there, and a 0 would give a low half of
  // 0, be refused and cost a fourth draw.
  Shuffle(bottom, 4, [](std::int64_t i, std::int64_t j) { ADD_FAILURE() << "swap " << i << " " << j; });
  EXPECT_EQ(bottom.draws(), 3u);
}

TEST(StableDeathTest, MisuseEndsTheProcess) {
  PCGRand32 rand(0);
  auto no_swap = [](std::int64_t, std::int64_t) {};
  EXPECT_DEATH(
      {
        base::log::Init();
        UniformUint32(rand, 7, 6);
      },
      "invalid range: \\[7, 6\\]");
  EXPECT_DEATH(
      {
        base::log::Init();
        Shuffle(rand, -1, no_swap);
      },
      "invalid value of n: -1");
  // 4294967296 is the first n refused for size; the check comes before the loop, so no swap runs.
  EXPECT_DEATH(
      {
        base::log::Init();
        Shuffle(rand, 4294967296, no_swap);
      },
      "value of n is too large: 4294967296");
}

}  // namespace
}  // namespace rpc::observability::subsetting::stable
