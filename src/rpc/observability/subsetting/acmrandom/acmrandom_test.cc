/*
 * Pins the generator to exact values, since its sequence must stay the same across builds. Steps
 * are compared with the standard library's engine of the same recurrence, and the derived draws
 * with numbers worked out from state 1. Other tests cover seeding, cloning, the number of advances
 * a draw makes, redrawing, and the fatal range check.
 */
#include "rpc/observability/subsetting/acmrandom/acmrandom.h"

#include <gtest/gtest.h>

#include <random>

#include "base/log/init.h"

namespace rpc::observability::subsetting::acmrandom {
namespace {

TEST(AcmRandomTest, StepsAsTheStandardLibrarysMinimalStandardEngine) {
  for (std::uint32_t seed : {1u, 2u, 16807u, 12345678u, 1073741824u, 2147483646u}) {
    Rand rand(seed);
    std::minstd_rand0 reference(seed);
    for (int i = 0; i < 200000; ++i) {
      ASSERT_EQ(rand.Next(), reference()) << "seed " << seed << " step " << i;
    }
  }
}

TEST(AcmRandomTest, KnownValuesFromStateOne) {
  Rand rand(1);
  EXPECT_EQ(rand.Next(), 16807u);
  EXPECT_EQ(rand.Next(), 282475249u);
  EXPECT_EQ(rand.Next(), 1622650073u);

  // (16807 - 1) x 2147483646 + 282475249, from the first two states above.
  EXPECT_EQ(Rand(1).Next64(), 36090892629925u);
  EXPECT_EQ(Rand(1).Rand64(), 36090892629924u);
  EXPECT_EQ(Rand(1).Rand32(), 16806u);
  EXPECT_EQ(Rand(1).Rand16(), 8403u);  // 16807 >> 1
  EXPECT_EQ(Rand(1).Rand8(), 8403u & 0xFF);
  EXPECT_EQ(Rand(1).RndFloat(), 16807.0f * 0x1p-31f);
}

TEST(AcmRandomTest, ResetKeepsTheStateInRange) {
  struct Case {
    std::uint32_t seed;
    std::uint32_t state;
  };
  // Masking turns 0xFFFFFFFF into the modulus, which would be a fixed point like 0, so both become
  // 1. 0x80000005 just loses its top bit.
  for (const Case& c : {Case{0, 1}, Case{0x7FFFFFFF, 1}, Case{0xFFFFFFFF, 1}, Case{0x80000005, 5},
                        Case{2147483646, 2147483646}}) {
    Rand rand(7);
    rand.Reset(c.seed);
    EXPECT_EQ(rand.Seed(), c.state) << std::hex << c.seed;
  }
}

TEST(AcmRandomTest, CloneStartsWhereTheOriginalIsWithoutAdvancingIt) {
  Rand rand(1);
  rand.Next();
  Rand copy = rand.Clone();
  EXPECT_EQ(rand.Seed(), 16807u);
  EXPECT_EQ(copy.Next(), rand.Next());
}

// A float has 24 bits of precision, so 2147483646 rounds up to 2^31 and the product is 1.0.
// Callers cannot rely on a result below 1.
TEST(AcmRandomTest, LargestStatesGiveAFloatOfExactlyOne) {
  Rand before_largest(739806647);  // 739806647 x 16807 = 2147483646 mod (2^31 - 1)
  ASSERT_EQ(before_largest.Clone().Next(), 2147483646u);
  EXPECT_EQ(before_largest.RndFloat(), 1.0f);
}

TEST(AcmRandomTest, UniformAdvancesForEveryDivisor) {
  struct Case {
    std::int64_t n;
    std::int64_t want;  // from state 1, the next state is 16807
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{1, 0}, Case{10, 7}, Case{-10, 7}, Case{20000, 16807}}) {
    Rand rand(1);
    EXPECT_EQ(rand.Uniform(c.n), c.want) << c.n;
    EXPECT_EQ(rand.Seed(), 16807u) << c.n;
  }
}

TEST(AcmRandomTest, UnbiasedUniformFromStateOne) {
  Rand zero(1);
  EXPECT_EQ(zero.UnbiasedUniform(0), 0);
  EXPECT_EQ(zero.Seed(), 16807u);

  // For n = 1 the limit is 0 and states start at 1, so the first draw is accepted.
  Rand one(1);
  EXPECT_EQ(one.UnbiasedUniform(1), 0);
  EXPECT_EQ(one.Seed(), 16807u);

  Rand zero64(1);
  EXPECT_EQ(zero64.UnbiasedUniform64(0), 0u);
  EXPECT_EQ(zero64.Seed(), 16807u);

  EXPECT_EQ(Rand(1).UnbiasedUniform(-10), 7);    // 16807 mod 10: the remainder keeps the state's sign
  EXPECT_EQ(Rand(1).UnbiasedUniform64(8), 4u);  // 7 AND (36090892629925 - 1)
}

TEST(AcmRandomTest, UnbiasedUniformDrawsAgainAtOrBelowTheLimit) {
  // For n = 1073741823 the limit is 2147483645 mod n = 1073741822: states up to it are refused.
  constexpr std::int64_t n = 1073741823;
  // Seed 1 already qualifies, as its first state 16807 is refused. The next one, 282475249, is
  // refused too, and 1622650073 is accepted, giving 548908250 after the modulo.
  std::uint32_t seed = 1;
  while (Rand(seed).Next() > 1073741822u) ++seed;
  Rand rand(seed);
  Rand expected(seed);
  expected.Next();
  std::uint32_t accepted = expected.Next();
  while (accepted <= 1073741822u) accepted = expected.Next();
  EXPECT_EQ(rand.UnbiasedUniform(n), accepted % n);
  // Equal states show that both generators made the same number of draws.
  EXPECT_EQ(rand.Seed(), expected.Seed());
}

TEST(AcmRandomTest, UnbiasedUniform64StaysBelowItsBound) {
  Rand rand(99);
  // None of these is a power of two, so the masking shortcut is not taken. For the last bound the
  // limit is 2^63 - 1, so about half of the draws are repeated.
  for (std::uint64_t n : {3ull, 1000000007ull, 0xFFFFFFFFFFFFull, 0x8000000000000001ull}) {
    for (int i = 0; i < 1000; ++i) ASSERT_LT(rand.UnbiasedUniform64(n), n);
  }
}

TEST(AcmRandomDeathTest, UnbiasedUniformAboveItsRangeEndsTheProcess) {
  EXPECT_DEATH(
      {
        base::log::Init();
        Rand(1).UnbiasedUniform(2147483646);
      },
      "acmrandom: UnbiasedUniform invalid n");
}

}  // namespace
}  // namespace rpc::observability::subsetting::acmrandom
