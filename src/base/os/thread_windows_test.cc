#include <gtest/gtest.h>
#include <process.h>

#include <cstdint>
#include <functional>
#include <thread>

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

namespace base::os {
namespace {

// What a thread_local's destructor found when its thread ended.
struct ThreadEndSeen {
  int neighbour = -1;           // another thread_local of the same thread
  std::uint64_t own_value = 0;  // the destructed object's own member
};

constexpr std::uint64_t kThreadEndOwnValue = 0x0123456789abcdefULL;
ThreadEndSeen thread_end_seen;
thread_local int thread_end_neighbour = 0;

struct ReportsAtThreadEnd {
  std::uint64_t value = kThreadEndOwnValue;
  ~ReportsAtThreadEnd() { thread_end_seen = {thread_end_neighbour, value}; }
};

void UseThreadLocalsOfThisThread() {
  thread_local ReportsAtThreadEnd reporter;
  thread_end_neighbour = 42;
  EXPECT_EQ(reporter.value, kThreadEndOwnValue);
}

unsigned __stdcall UseThreadLocalsThenReturn(void*) {
  UseThreadLocalsOfThisThread();
  return 0;
}

// A thread that winpthreads did not start: the C runtime's own, as libraries built for Windows
// start theirs.
void RunOnBeginThreadEx() {
  const auto handle = reinterpret_cast<HANDLE>(
      ::_beginthreadex(nullptr, 0, &UseThreadLocalsThenReturn, nullptr, 0, nullptr));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(::WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
  ::CloseHandle(handle);
}

void RunOnStdThread() { std::thread(&UseThreadLocalsOfThisThread).join(); }

TEST(ThreadWindowsTest, ThreadLocalDestructorsRunWhileTheThreadsVariablesLive) {
  const struct {
    const char* starter;
    std::function<void()> run;
  } cases[] = {{"std::thread", &RunOnStdThread}, {"_beginthreadex", &RunOnBeginThreadEx}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starter);
    thread_end_seen = {};
    c.run();
    EXPECT_EQ(thread_end_seen.neighbour, 42);
    EXPECT_EQ(thread_end_seen.own_value, kThreadEndOwnValue);
  }
}

}  // namespace
}  // namespace base::os
