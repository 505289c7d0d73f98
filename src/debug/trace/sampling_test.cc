/*
 * Checks the pure sampling arithmetic against values worked out by hand and against a second
 * implementation of the hash mix. Only the initiator id test depends on process options, which it
 * sets through scoped flags.
 */
#include "debug/trace/sampling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/testutil/scoped_flag.h"
#include "host/talvexskiro/talvexskiro.h"

namespace debug::trace {
namespace {

constexpr std::uint64_t kAllIdsPass = std::numeric_limits<std::uint64_t>::max();

// The three-word mix as the tracing system defines it, written out here from its definition.
std::uint64_t ReferenceMix(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Three shifts for each of the four rounds; `s` points at the current round's triple. The
  // subtractions rely on unsigned wrap-around.
  const int shifts[12] = {43, 9, 8, 38, 23, 5, 35, 49, 11, 12, 18, 22};
  for (int round = 0; round < 4; ++round) {
    const int* s = shifts + 3 * round;
    a -= b; a -= c; a ^= c >> s[0];
    b -= c; b -= a; b ^= a << s[1];
    c -= a; c -= b; c ^= b >> s[2];
  }
  return c;
}

TEST(SamplingArithmeticTest, TimeBucketsRepeatEverySixtyHours) {
  // 899 is the last second of bucket 1. 215'999 / 900 is 239, which gives bucket 240, and 216'000
  // / 900 is 240, which wraps back to bucket 1.
  const struct {
    std::int64_t seconds;
    std::uint32_t bucket;
  } cases[] = {{0, 1}, {899, 1}, {900, 2}, {215'999, 240}, {216'000, 1}, {1'700'000'000, 1 + (1'700'000'000 / 900) % 240}};
  for (const auto& c : cases) {
    const std::uint32_t mask = TimeBucketMask(base::TimePoint(std::chrono::seconds(c.seconds)));
    EXPECT_EQ(mask >> 24, c.bucket) << c.seconds;
    EXPECT_EQ(mask & ~kMaskTimeBucket, 0u) << c.seconds;
  }
}

TEST(SamplingArithmeticTest, ThresholdsOfPeriods) {
  // 2^64 / (1 + 2^-52) is 2^64 - 4096 as a double, which equals kAllIdsPass - 4095. An infinite
  // period gives a quotient of 0.
  const struct {
    double period;
    std::uint64_t threshold;
  } cases[] = {
      {0, 0},
      {0.5, kAllIdsPass},
      {1, kAllIdsPass},
      // Just above 1 the quotient is just below 2^64.
      {std::nextafter(1.0, 2.0), kAllIdsPass - 4095},
      {2, std::uint64_t{1} << 63},
      {131072, std::uint64_t{1} << 47},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Threshold(c.period), c.threshold) << c.period;
}

TEST(SamplingArithmeticTest, TheFingerprintTestFollowsTheMix) {
  for (const std::int64_t period : {std::int64_t{1}, std::int64_t{5}, std::int64_t{1000}, std::int64_t{500000}}) {
    // The expected count is 20000 / period, with a tolerance of five times its square root plus 1.
    // For a period of 500000 that is 0.04 expected and a tolerance of 2.
    int passed = 0;
    for (std::uint64_t id = 1; id <= 20000; ++id) {
      // Multiplying by an odd constant modulo 2^64 keeps the ids distinct while spreading them
      // over the whole word.
      const std::uint64_t word = id * 0x9E3779B97F4A7C15u;
      const bool want = ReferenceMix(word, 0xE08C1D668B756F82, 0x2B992DDFA23249D6) < kAllIdsPass / period;
      ASSERT_EQ(FingerprintTest(word, period), want) << word << " " << period;
      passed += want;
    }
    // About one id in `period` passes.
    EXPECT_NEAR(passed, 20000.0 / period, 5 * std::sqrt(20000.0 / period) + 1) << period;
  }
  for (const std::int64_t period : {std::int64_t{0}, std::int64_t{-5}}) EXPECT_FALSE(FingerprintTest(1, period));
}

TEST(SamplingArithmeticTest, OwnInitiatorIDMarksTheQueryCostChoice) {
  host::talvexskiro::Init();
  // With period 1 every id passes the fingerprint test.
  base::testutil::ScopedFlag every("talvex_skiro_proto_inverse_probability", "1");
  EXPECT_EQ(OwnInitiatorID(7), kOwnQueryCostInitiatorID);
  {
    base::testutil::ScopedFlag off("talvex_add_annotations_to_skiro", "false");
    EXPECT_EQ(OwnInitiatorID(7), kOwnInitiatorID);
  }
  // A period below 1 fails the fingerprint test, so the annotation option alone does not select
  // the query-cost id.
  base::testutil::ScopedFlag none("talvex_skiro_proto_inverse_probability", "0");
  EXPECT_EQ(OwnInitiatorID(7), kOwnInitiatorID);
}

}  // namespace
}  // namespace debug::trace
