#include "base/rate/drop_report.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/timer/timer.h"

namespace base::rate {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The lines a report writes, as "<count> <cause>", from whichever thread writes them.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;

  DropReport::Line Writer() {
    return [this](std::int64_t count, std::string_view cause) {
      std::lock_guard lock(mu);
      lines.push_back(base::Sprintf("%d %s", count, cause));
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class DropReportTest : public ::testing::Test {
 protected:
  // Advances the clock and waits for the line the interval's end may write.
  void Advance(base::Duration d) {
    clock_->Advance(d);
    base::AwaitTimersIdle(*clock_);
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  Lines lines_;
};

// A burst shorter than the interval: the first drop is named at once, the rest, with the cause of
// the latest, when the interval ends although no drop comes after them.
TEST_F(DropReportTest, ABurstIsNamedWhenTheIntervalEndsWithoutAnotherDrop) {
  DropReport report(seconds(1), clock_, lines_.Writer());
  report.Add(1, "full");
  for (int i = 0; i < 5; ++i) {
    Advance(milliseconds(100));
    report.Add(2, i < 4 ? "full" : "refused");
  }
  EXPECT_EQ(lines_.Get(), std::vector<std::string>{"1 full"});
  Advance(milliseconds(499));
  EXPECT_EQ(lines_.Get(), std::vector<std::string>{"1 full"});
  Advance(milliseconds(1));
  EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 full", "10 refused"}));
  // Nothing pending: the interval's end and a flush write nothing, and the next drop after the
  // interval is named at once.
  Advance(seconds(5));
  report.Flush();
  report.Add(3, "full");
  EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 full", "10 refused", "3 full"}));
}

// Flush and the report's end name what is pending at once; a flush's line starts the interval
// over, so the drops after it wait for its end.
TEST_F(DropReportTest, FlushAndTheEndNameThePendingDropsAtOnce) {
  {
    DropReport report(seconds(1), clock_, lines_.Writer());
    report.Add(1, "a");
    Advance(milliseconds(300));
    report.Add(4, "b");
    report.Flush();
    EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 a", "4 b"}));
    Advance(milliseconds(300));
    report.Add(2, "c");
    Advance(milliseconds(400));  // the end of the first line's interval, not the flush's
    EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 a", "4 b"}));
    Advance(milliseconds(300));
    EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 a", "4 b", "2 c"}));
    report.Add(7, "d");
  }
  EXPECT_EQ(lines_.Get(), (std::vector<std::string>{"1 a", "4 b", "2 c", "7 d"}));
}

// Drops from many threads while the clock moves: at most one line per interval, and the lines
// name every drop once.
TEST_F(DropReportTest, ManyThreadsGetOneLinePerIntervalThatAddUpToTheirDrops) {
  constexpr int kThreads = 4;
  constexpr int kDrops = 2000;
  std::vector<MonoTime> times;
  std::int64_t named = 0;
  {
    DropReport report(seconds(1), clock_, [&](std::int64_t count, std::string_view) {
      times.push_back(clock_->Monotonic());  // lines are written one at a time
      named += count;
    });
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&report] {
        for (int i = 0; i < kDrops; ++i) report.Add(1, "busy");
      });
    }
    for (int i = 0; i < 50; ++i) clock_->Advance(milliseconds(100));
    threads.clear();
  }
  EXPECT_EQ(named, kThreads * kDrops);
  // The last line may be the report's end, which does not wait.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], seconds(1)) << i;
}

}  // namespace
}  // namespace base::rate
