/*
 * Checks the retry loop, its wrapped error, version texts, the exporter and access-policy values
 * and the instance group name splitter. The retry tests run without real waiting: their contexts
 * are built on the fake clock of RecordingSleep, and each pause the loop asks for advances that
 * same clock, so a deadline passes when the recorded pauses add up to it. Pause draws are fixed to
 * the top of their range, which makes the expected durations exact.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/grpcstatus/grpcstatus.h"
#include "cloud/transport/cloudlib/modules.h"
#include "cloud/transport/cloudlib/retry.h"
#include "cloud/transport/cloudlib/version.h"

namespace cloud::transport::cloudlib {
namespace {

using std::chrono::seconds;

// A sleep that never waits: it records the pause and moves the fake clock on by it.
struct RecordingSleep {
  // Shared with the contexts the tests build; on another clock, their deadlines would not move
  // with the pauses.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::vector<base::Duration> pauses;
  // The returned function holds this object by pointer, so the object must outlive each retry that
  // uses it.
  hurm::SleepFunc fn() {
    return [this](const base::ContextPtr& ctx, base::Duration d) {
      pauses.push_back(d);
      // The clock moves before the context is asked, so a pause that crosses the deadline returns
      // the deadline's error at once.
      clock->Advance(d);
      return ctx->Err();
    };
  }
};

class RetryTest : public ::testing::Test {
 protected:
  hurm::ScopedPauseDraw draw_{[](std::int64_t n) { return n - 1; }};  // every pause is its ceiling
  RecordingSleep sleep_;
  hurm::Backoff backoff_;
  int attempts_ = 0;
};

TEST_F(RetryTest, AFirstStopTakesNoPauseAndKeepsItsError) {
  const base::Error final_err("not retryable");
  // An empty error stands for success; both results must come back unchanged when the first
  // attempt stops.
  for (const base::Error& want : {base::Error(), final_err}) {
    attempts_ = 0;
    const base::Error got = retry(base::Background(sleep_.clock), backoff_, [&] {
      ++attempts_;
      return std::pair{true, want};
    }, sleep_.fn());
    EXPECT_EQ(got, want);
    EXPECT_EQ(attempts_, 1);
  }
  EXPECT_TRUE(sleep_.pauses.empty());
}

TEST_F(RetryTest, StopsWhenTheAttemptSaysSo) {
  const base::Error got = retry(base::Background(sleep_.clock), backoff_, [&] {
    // Six attempts have five pauses between them; the errors of the first five are dropped once
    // the sixth succeeds.
    ++attempts_;
    return std::pair{attempts_ == 6, attempts_ == 6 ? base::Error() : base::Error("transient")};
  }, sleep_.fn());
  EXPECT_FALSE(got);
  // The zero back-off's ceilings.
  EXPECT_EQ(sleep_.pauses, (std::vector<base::Duration>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)}));
}

TEST_F(RetryTest, ADeadlineInAPauseWrapsTheLastError) {
  const base::Error err = base::grpcstatus::StatusError(14, "backend down");
  // Pauses of 1 s and 2 s pass; the third (4 s) crosses the deadline at 5 s.
  auto [ctx, cancel] = base::WithTimeout(base::Background(sleep_.clock), seconds(5));
  const base::Error got = retry(ctx, backoff_, [&] {
    ++attempts_;
    return std::pair{false, err};
  }, sleep_.fn());
  // The clock stands at 1 s, 3 s and then 7 s after the pauses, so no fourth attempt starts.
  EXPECT_EQ(attempts_, 3);
  EXPECT_EQ(got.message(), "retry failed with context deadline exceeded; last error: " + err.message());
  EXPECT_EQ(got.cause(), err);
  EXPECT_TRUE(base::Is(got, err));
  EXPECT_TRUE(base::Is(got, base::kErrDeadlineExceeded));
  EXPECT_TRUE(base::Is(got, base::Error(base::kErrDeadlineExceeded)));
  EXPECT_FALSE(base::Is(got, base::kErrCanceled));
  EXPECT_EQ(base::grpcstatus::StatusCode(got), 14);  // the last failure's status still shows
  ASSERT_NE(base::As<WrappedCallErr>(got), nullptr);
  EXPECT_EQ(base::As<WrappedCallErr>(got)->wrappedErr, err);
}

TEST_F(RetryTest, OnlyContextErrorsGiveTheBareContextError) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(sleep_.clock), seconds(5));
  // Attempts failing with the context's own error (or with none) leave nothing to wrap.
  const base::Error got = retry(ctx, backoff_, [&] {
    ++attempts_;
    // The first attempt gives no error and the next two the bare sentinel, so both kinds are
    // covered before the deadline passes.
    return std::pair{false, attempts_ == 1 ? base::Error() : base::Error(base::kErrDeadlineExceeded)};
  }, sleep_.fn());
  EXPECT_EQ(got.message(), "context deadline exceeded");
  EXPECT_EQ(base::As<WrappedCallErr>(got), nullptr);
  EXPECT_TRUE(base::Is(got, base::kErrDeadlineExceeded));

  // An error that only wraps the deadline is a real failure and is kept.
  attempts_ = 0;
  // The clock is already past the first deadline, so a new context counts 5 s from here; the fresh
  // back-off starts at 1 s again.
  auto [ctx2, cancel2] = base::WithTimeout(base::Background(sleep_.clock), seconds(5));
  const base::Error wrapping = base::Errorf("read: %w", base::kErrDeadlineExceeded);
  hurm::Backoff fresh;
  const base::Error kept = retry(ctx2, fresh, [&] { return std::pair{false, wrapping}; }, sleep_.fn());
  EXPECT_EQ(kept.message(), "retry failed with context deadline exceeded; last error: read: context deadline exceeded");
}

TEST(WrappedCallErr, CountsAsEitherValueButNotWhatTheyWrap) {
  const base::Error inner("inner");
  const base::Error last = base::Errorf("last: %w", inner);
  const base::Error got = MakeWrappedCallErr(base::kErrCanceled, last);
  EXPECT_EQ(got.message(), "retry failed with context canceled; last error: last: inner");
  EXPECT_TRUE(base::Is(got, base::kErrCanceled));
  EXPECT_TRUE(base::Is(got, last));
  EXPECT_TRUE(base::Is(got, inner));  // through the unwrapped chain
  EXPECT_FALSE(base::Is(got, base::kErrDeadlineExceeded));
  // Errors match by identity, not by text: another error reading "inner" is a different one.
  EXPECT_FALSE(base::Is(got, base::Error("inner")));
  // A context error that is itself a wrapper counts as that wrapper only.
  const base::Error odd = MakeWrappedCallErr(base::Errorf("ended: %w", base::kErrCanceled), inner);
  EXPECT_FALSE(base::Is(odd, base::kErrCanceled));
}

TEST(RuntimeVersionStamp, SinglePreReleaseDashAndEmptyOnMismatch) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The "gc" prefix and the text after a space go, a missing patch number becomes 0 and a
  // pre-release gets one dash; a devel text gives its revision, and a text without the prefix
  // gives nothing.
  for (const Case& c : std::vector<Case>{
           {"gc1.28-rc1 X:boringcrypto", "1.28.0-rc1"},
           {"gc1.22rc1", "1.22.0-rc1"},
           {"gc1.21.3", "1.21.3"},
           {"devel +abc123 Tue Mar 3", "abc123"},
           {"go1.21", ""},
       }) {
    EXPECT_EQ(hurm::NormalizeVersion(c.text, "gc", kVersionStampRules), c.want) << c.text;
  }
  EXPECT_EQ(&RuntimeVersion(), &RuntimeVersion());
}

TEST(Modules, StartUpValues) {
  EXPECT_EQ(base::Error(kErrExporterShutdown).message(), "exporter is shutdown");
  EXPECT_EQ(ExporterUserAgent(), "halvane-telemetry 1.44.0; halvane-cloud-metric-exporter 0.61.0");

  const auto zonal = SplitInstanceGroupManager("projects/p1/zones/us-east1-b/instanceGroupManagers/web");
  ASSERT_TRUE(zonal);
  EXPECT_EQ(zonal->location_kind, "zones");
  EXPECT_EQ(zonal->location, "us-east1-b");
  EXPECT_EQ(zonal->name, "web");
  EXPECT_EQ(SplitInstanceGroupManager("projects/p1/regions/r1/instanceGroupManagers/g")->location_kind, "regions");
  // In turn: an extra segment, an empty project, a kind other than zones or regions, and text
  // before "projects".
  for (const char* bad : {"projects/p1/zones/z/instanceGroupManagers/g/extra",
                          "projects//zones/z/instanceGroupManagers/g",
                          "projects/p1/sites/z/instanceGroupManagers/g",
                          "x/projects/p1/zones/z/instanceGroupManagers/g"}) {
    EXPECT_FALSE(SplitInstanceGroupManager(bad)) << bad;
  }
}

TEST(Modules, AccessPolicyRetryOnDeadlineAndUnavailable) {
  hurm::ScopedPauseDraw draw([](std::int64_t n) { return n - 1; });
  hurm::CallSettings settings;
  AccessPolicyDefaultRetry()->Resolve(settings);
  ASSERT_TRUE(settings.Retry);
  const auto retryer = settings.Retry();
  EXPECT_EQ(retryer->Retry(base::grpcstatus::StatusError(4, "slow")),
            std::pair(base::Duration(std::chrono::milliseconds(100)), true));
  // The same retryer keeps one back-off for both codes: 100 ms grows by 1.3 to 130 ms.
  EXPECT_EQ(retryer->Retry(base::grpcstatus::StatusError(14, "down")),
            std::pair(base::Duration(std::chrono::milliseconds(130)), true));
  EXPECT_FALSE(retryer->Retry(base::grpcstatus::StatusError(8, "quota")).second);
  // Every call gets a fresh back-off.
  EXPECT_EQ(settings.Retry()->Retry(base::grpcstatus::StatusError(14, "down")).first, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace cloud::transport::cloudlib
