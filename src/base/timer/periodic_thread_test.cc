#include "base/timer/periodic_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::seconds;

std::vector<std::string> ThreadNamesOfThisProcess() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST(PeriodicThreadTest, RunsOncePerPeriodAndOnceForAJumpOverSeveral) {
  auto clock = std::make_shared<FakeClock>();
  std::vector<TimePoint> times;  // written by the thread, read after AwaitRuns
  PeriodicThread thread("periodic-test", clock, seconds(60), [&] { times.push_back(clock->Now()); });
  const TimePoint start = clock->Now();
  clock->Advance(seconds(59));
  clock->Advance(seconds(1));
  thread.AwaitRuns(1);
  clock->Advance(seconds(200));  // the runs due at 120 s and 180 s and 240 s come as one
  thread.AwaitRuns(2);
  clock->Advance(seconds(40));  // 300 s: the schedule stays on the minute
  thread.AwaitRuns(3);
  EXPECT_EQ(times, (std::vector<TimePoint>{start + seconds(60), start + seconds(260), start + seconds(300)}));
}

TEST(PeriodicThreadTest, NamedThreadThatANonPositivePeriodKeepsIdle) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> runs = 0;
  {
    PeriodicThread idle("idle-periodic", clock, Duration::zero(), [&] { ++runs; });
    clock->Advance(std::chrono::hours(24));
    // The thread names itself once it runs.
    const auto named = [] {
      const std::vector<std::string> names = ThreadNamesOfThisProcess();
      return std::find(names.begin(), names.end(), "idle-periodic") != names.end();
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!named() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_TRUE(named());
  }  // stopping a thread that waits without a period returns
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace base
