/*
 * Checks the line format against a fake clock, then the shared default logger under concurrent use
 * and in the forms that end the process. Writers that capture lines stand in for standard error,
 * except in the exit test, which matches what a child process prints there.
 */
#include "cloud/platform/stdlog/stdlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "base/os/time.h"

namespace cloud::platform::stdlog {
namespace {

TEST(StdlogTest, LinesCarryTheDateAndTimeAndOneLineBreak) {
  std::vector<std::string> lines;
  // 1136214245 seconds after the epoch is 2006/01/02 15:04:05 UTC.
  auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1136214245)));
  Logger logger([&](std::string_view l) { lines.emplace_back(l); }, clock, /*utc=*/true);
  logger.Printf("Failed to read manufacturer, vmOnHVRK=false: %v", base::Error("open: no such file"));
  // The clock now stands at 15:04:06.5; the prefix drops the half second and shows 06.
  clock->Advance(std::chrono::milliseconds(1500));
  logger.Print("already ends\n");
  logger.Print("");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "2006/01/02 15:04:05 Failed to read manufacturer, vmOnHVRK=false: open: no such file\n");
  EXPECT_EQ(lines[1], "2006/01/02 15:04:06 already ends\n");
  EXPECT_EQ(lines[2], "2006/01/02 15:04:06 \n");
}

TEST(StdlogTest, LocalTimeByDefault) {
  std::vector<std::string> lines;
  auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1136214245)));
  Logger logger([&](std::string_view l) { lines.emplace_back(l); }, clock);
  logger.Print("x");
  // The expected text goes through the same local conversion, so the test holds in any time zone.
  const std::tm tm = base::os::LocalTime(1136214245).value().tm;
  char want[32];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S x\n", &tm);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], want);
}

TEST(StdlogTest, TheDefaultLoggersWriterCanBeReplacedAndLinesStayWhole) {
  std::vector<std::string> lines;
  std::mutex mu;
  Writer old = Default().SetWriter([&](std::string_view l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(l);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) Printf("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // The capturing writer refers to this test's locals, so it must be replaced before they go out
  // of scope.
  Default().SetWriter(old);
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) {
    EXPECT_TRUE(l.ends_with('\n'));
    // The first line break is also the last character, so no two messages were joined in one line.
    EXPECT_EQ(l.find('\n'), l.size() - 1);
    EXPECT_NE(l.find(" thread "), std::string::npos);
  }
}

TEST(StdlogTest, FatalAndPanicWriteTheLineThenEndTheProcess) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
  EXPECT_EXIT(Fatalf("requestz: family %q not found", "rpc"), ::testing::ExitedWithCode(1),
              "[0-9:]+ requestz: family \"rpc\" not found\n$");
  // The message appears twice: once as the logged line, once after "panic: " from base::Panic,
  // which exits with status 2.
  EXPECT_EXIT(Panicf("dead trace %d", 7), ::testing::ExitedWithCode(2),
              "[0-9:]+ dead trace 7\npanic: dead trace 7\n$");
}

}  // namespace
}  // namespace cloud::platform::stdlog
