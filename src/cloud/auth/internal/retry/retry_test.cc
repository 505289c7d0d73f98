#include "cloud/auth/internal/retry/retry.h"

#include <cerrno>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/eof.h"
#include "base/format.h"
#include "cloud/platform/http/errors.h"

namespace cloud::auth::internal::retry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The largest draw, so every pause is its whole ceiling.
std::int64_t Highest(std::int64_t n) { return n - 1; }

TEST(AuthRetryShouldRetry, Outcomes) {
  struct Case {
    std::string name;
    int status;
    base::Error err;
    bool want;
  };
  const base::Error eof(base::kErrUnexpectedEOF);
  const std::vector<Case> cases = {
      {"500", 500, {}, true},
      {"503", 503, {}, true},
      {"599", 599, {}, true},
      {"429 is not retried here", 429, {}, false},
      {"404", 404, {}, false},
      {"600", 600, {}, false},
      {"unexpected end itself", 0, eof, true},
      {"unexpected end wrapped", 0, base::Errorf("read body: %w", eof), true},
      {"a look-alike text is not the sentinel", 0, base::Error("unexpected EOF"), false},
      {"temporary transport error", 0,
       platform::http::MakeTransportError("GET", "https://h.example/", "tls: busy", {}, 0, false, true), true},
      {"timed-out transport error", 0,
       platform::http::MakeTransportError("GET", "https://h.example/", "timeout", {}, 0, true, false), true},
      {"final transport error", 0,
       platform::http::MakeTransportError("GET", "https://h.example/", "tls: bad certificate"), false},
      {"plain error", 0, base::Error("no"), false},
      {"nothing", 0, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShouldRetry(c.status, c.err), c.want) << c.name;
}

TEST(AuthRetryRetryer, DefaultSettingsGrantSixDoublingPauses) {
  Retryer r(kDefaultSettings, Highest);
  std::vector<base::Duration> pauses;
  while (auto p = r.Retry(501, {})) pauses.push_back(*p);
  const std::vector<base::Duration> want = {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32)};
  EXPECT_EQ(pauses, want);
}

TEST(AuthRetryRetryer, PausesStopAtTheMaximum) {
  Retryer r(Settings{.initial_pause = seconds(40), .max_pause = seconds(60), .multiplier = 2, .max_retries = 4},
            Highest);
  std::vector<base::Duration> pauses;
  while (auto p = r.Retry(500, {})) pauses.push_back(*p);
  const std::vector<base::Duration> want = {seconds(40), seconds(60), seconds(60), seconds(60)};
  EXPECT_EQ(pauses, want);

  // A ceiling whose product leaves the range of durations (or is not a number) is the maximum.
  for (double multiplier : {1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    Retryer huge(Settings{.initial_pause = seconds(1), .max_pause = seconds(60), .multiplier = multiplier, .max_retries = 3},
                 Highest);
    pauses.clear();
    while (auto p = huge.Retry(500, {})) pauses.push_back(*p);
    EXPECT_EQ(pauses, (std::vector<base::Duration>{seconds(1), seconds(60), seconds(60)})) << multiplier;
  }
}

TEST(AuthRetryRetryer, SettingsBelowOneFallBack) {
  Retryer r(Settings{}, Highest);
  std::vector<base::Duration> pauses;
  while (auto p = r.Retry(503, {})) pauses.push_back(*p);
  const std::vector<base::Duration> want = {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                                            milliseconds(1600)};
  EXPECT_EQ(pauses, want);

  Retryer capped(Settings{.initial_pause = seconds(20), .multiplier = 0.5}, Highest);
  EXPECT_EQ(capped.Retry(503, {}), base::Duration(seconds(20)));
  EXPECT_EQ(capped.Retry(503, {}), base::Duration(seconds(30)));  // doubled, then the 30 s cap
}

TEST(AuthRetryRetryer, PausesAreOneNanosecondPlusTheDraw) {
  Retryer r(kDefaultSettings, [](std::int64_t) { return 0; });
  EXPECT_EQ(r.Retry(500, {}), base::Duration(1));
}

TEST(AuthRetryRetryer, FinalOutcomesGetNoRetry) {
  Retryer r;
  EXPECT_EQ(r.Retry(200, base::Error(base::kErrUnexpectedEOF)), std::nullopt);
  EXPECT_EQ(r.Retry(429, {}), std::nullopt);
  EXPECT_EQ(r.Retry(403, {}), std::nullopt);
  EXPECT_NE(r.Retry(0, base::Error(base::kErrUnexpectedEOF)), std::nullopt);
}

TEST(AuthRetrySleep, EndsWithTheContext) {
  auto clock = std::make_shared<base::FakeClock>();
  auto [ctx, cancel] = base::WithCancel(base::Background(clock));
  cancel();
  EXPECT_TRUE(base::Is(Sleep(ctx, seconds(30)), base::kErrCanceled));

  auto [timed, stop] = base::WithTimeout(base::Background(clock), seconds(1));
  std::thread advance([&, c = clock] {
    c->AwaitWaiters(1);
    c->Advance(seconds(2));
  });
  EXPECT_TRUE(base::Is(Sleep(timed, seconds(30)), base::kErrDeadlineExceeded));
  advance.join();
  stop();
}

}  // namespace
}  // namespace cloud::auth::internal::retry
