/*
 * Checks the pause sequence of Backoff, which errors OnCodes retries, and that a later WithRetry
 * replaces an earlier one. Tests that expect exact pauses first install a ScopedPauseDraw of Top,
 * so each pause equals its ceiling and the growth of the ceiling can be read straight from the
 * results. One test keeps the real generator and can therefore check bounds only. The replaced
 * draw is shared by every Backoff and is put back when the scoped object dies at the end of its
 * test.
 */
#include "cloud/transport/hurm/call_option.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/context.h"

#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/hurm/apierror/apierror.h"

namespace cloud::transport::hurm {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Draws at the top of the range, so every pause is its ceiling.
std::int64_t Top(std::int64_t n) { return n - 1; }

// Works on the caller's object, so a second call goes on from the ceiling where the first one
// stopped.
std::vector<base::Duration> Pauses(Backoff& bo, int n) {
  std::vector<base::Duration> out;
  for (int i = 0; i < n; ++i) out.push_back(bo.Pause());
  return out;
}

TEST(Backoff, ZeroValueUsesTheDefaultsAndWritesThemBack) {
  ScopedPauseDraw draw(Top);
  Backoff bo;
  EXPECT_EQ(bo.Pause(), seconds(1));
  EXPECT_EQ(bo.Initial, seconds(1));
  EXPECT_EQ(bo.Max, seconds(30));
  EXPECT_EQ(bo.Multiplier, 2);
  // The 1 s ceiling was used up above, so these go on from 2 s. After 16 s the doubled ceiling
  // would be 32 s, which Max cuts to 30 s.
  EXPECT_EQ(Pauses(bo, 6), (std::vector<base::Duration>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(30),
                                                         seconds(30)}));
}

TEST(Backoff, KeyManagementCeilingsGrowByOnePointThreeToSixtySeconds) {
  ScopedPauseDraw draw(Top);
  Backoff bo(milliseconds(100), seconds(60), 1.3);
  // Pause k, counted from 0, has the ceiling 100 ms * 1.3^k. That is about 54.3 s for k = 24 and
  // would be about 70.6 s for k = 25, so 27 pauses are just enough to see the cap hold twice.
  const std::vector<base::Duration> got = Pauses(bo, 27);
  EXPECT_EQ(got[0], milliseconds(100));
  EXPECT_EQ(got[1], milliseconds(130));
  EXPECT_EQ(got[2], milliseconds(169));
  EXPECT_EQ(got[3], nanoseconds(219'700'000));
  EXPECT_EQ(got[4], nanoseconds(285'610'000));
  EXPECT_LT(got[24], seconds(60));
  EXPECT_EQ(got[25], seconds(60));  // the 26th pause
  EXPECT_EQ(got[26], seconds(60));
}

TEST(Backoff, MultiplierAndMaxRules) {
  ScopedPauseDraw draw(Top);
  struct Case {
    const char* name;
    Backoff bo;
    std::vector<base::Duration> want;
    // What Pause leaves in the field: the default 2 where the given factor was refused, otherwise
    // the factor as given.
    double multiplier_after;
  };
  for (Case c : std::vector<Case>{
           {"below 1 means 2", Backoff(seconds(1), seconds(60), 0.5), {seconds(1), seconds(2), seconds(4)}, 2},
           {"NaN means 2", Backoff(seconds(1), seconds(60), std::nan("")), {seconds(1), seconds(2), seconds(4)}, 2},
           {"exactly 1 keeps the ceiling", Backoff(seconds(3), seconds(60), 1),
            {seconds(3), seconds(3), seconds(3)}, 1},
           {"Max below Initial caps the later ones", Backoff(seconds(5), seconds(2), 2),
            {seconds(5), seconds(2), seconds(2)}, 2},
           {"a huge product stops at Max", Backoff(seconds(1), base::Duration::max(), 1e300),
            {seconds(1), base::Duration::max(), base::Duration::max()}, 1e300},
           {"negative values are read as not given", Backoff(seconds(-1), seconds(-1), 2),
            {seconds(1), seconds(2), seconds(4)}, 2},
       }) {
    // The pauses must be taken before the multiplier is checked, because only the first Pause
    // writes the default back.
    EXPECT_EQ(Pauses(c.bo, 3), c.want) << c.name;
    EXPECT_EQ(c.bo.Multiplier, c.multiplier_after) << c.name;
  }
}

TEST(Backoff, CopiesCarryTheirOwnState) {
  ScopedPauseDraw draw(Top);
  Backoff a;
  (void)a.Pause();
  // Copied after one pause, so both objects stand at a ceiling of 2 s. If they shared their state,
  // the second of the two pauses below would be 4 s.
  Backoff b = a;
  EXPECT_EQ(a.Pause(), seconds(2));
  EXPECT_EQ(b.Pause(), seconds(2));
}

TEST(Backoff, RealDrawsLieBetweenOneNanosecondAndTheCeiling) {
  Backoff bo(nanoseconds(3), seconds(2), 10);
  base::Duration ceiling = nanoseconds(3);
  bool below_ceiling = false;
  for (int i = 0; i < 2000; ++i) {
    const base::Duration p = bo.Pause();
    ASSERT_GE(p, nanoseconds(1));
    ASSERT_LE(p, ceiling);
    below_ceiling = below_ceiling || p < ceiling;
    // Follows the ceiling that the next Pause may use: 3 ns, 30 ns and so on up to 0.3 s for the
    // ninth pause. The tenth would be 3 s, so it and all later ones are held at 2 s.
    ceiling = std::min<base::Duration>(ceiling * 10, seconds(2));
  }
  EXPECT_TRUE(below_ceiling);  // not stuck at the top
}

TEST(OnCodes, RetriesOnlyStatusesWithTheGivenCodes) {
  ScopedPauseDraw draw(Top);
  // One retryer serves all the cases, so its ceiling moves on with each retried error. Adding or
  // removing a retried case changes the pause expected at the end.
  const std::unique_ptr<Retryer> r = OnCodes({14, 4}, Backoff(milliseconds(100), seconds(60), 1.3));
  struct Case {
    const char* name;
    base::Error err;
    bool retry;
  };
  for (const Case& c : std::vector<Case>{
           {"unavailable", base::grpcstatus::StatusError(14, "down"), true},
           {"deadline exceeded", base::grpcstatus::StatusError(4, "slow"), true},
           {"wrapped", base::Errorf("decrypt: %w", base::grpcstatus::StatusError(14, "down")), true},
           {"as an APIError", apierror::AsError(apierror::FromError(base::grpcstatus::StatusError(4, "slow"))), true},
           {"another code", base::grpcstatus::StatusError(7, "denied"), false},
           {"no status", base::Error("connection reset"), false},
           {"the context's deadline is not a status", base::kErrDeadlineExceeded, false},
       }) {
    auto [pause, again] = r->Retry(c.err);
    EXPECT_EQ(again, c.retry) << c.name;
    if (!c.retry) {
      EXPECT_EQ(pause, base::Duration::zero()) << c.name;
    }
  }
  // Only the retried errors took pauses: 100 ms, 130 ms, 169 ms, 219.7 ms so far.
  EXPECT_EQ(r->Retry(base::grpcstatus::StatusError(14, "down")).first, nanoseconds(285'610'000));
}

TEST(WithRetry, TheLastRetryOptionWins) {
  CallSettings settings;
  int which = 0;
  // Resolve only stores the factory, so `which` stays 0 until settings.Retry() is called below. A
  // null retryer is a valid result and means no retries.
  WithRetry([&] { which = 1; return std::unique_ptr<Retryer>(); })->Resolve(settings);
  WithRetry([&] { which = 2; return std::unique_ptr<Retryer>(); })->Resolve(settings);
  ASSERT_TRUE(settings.Retry);
  EXPECT_EQ(settings.Retry(), nullptr);
  EXPECT_EQ(which, 2);
}

}  // namespace
}  // namespace cloud::transport::hurm
