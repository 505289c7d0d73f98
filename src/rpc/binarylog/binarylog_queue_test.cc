// The call binary log's queue: its budget, its writer thread and the bounds of a flush.
#include "rpc/binarylog/binarylog_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testutil/log_capture.h"
#include "rpc/binarylog/binarylog_counters.h"

namespace rpc {
namespace {

// Keeps what the writer thread is handed.
struct QueueWritten {
  std::mutex mu;
  std::vector<std::string> records;
  base::Error Add(const logEntry& e) {
    std::lock_guard lock(mu);
    records.emplace_back(e.buf.begin(), e.buf.end());
    return {};
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return records;
  }
};

logQueue::FillFunc FillWith(std::string text) {
  return [text](logEntry& e) {
    e.buf.insert(e.buf.end(), text.begin(), text.end());
    return base::Error();
  };
}

TEST(BinaryLogQueueTest, RecordsAreWrittenInOrderByFlushAndReusedCharged) {
  QueueWritten written;
  logQueue q(16 << 20, [&](const logEntry& e) { return written.Add(e); });
  for (int i = 0; i < 5; ++i) q.Log(FillWith("r" + std::to_string(i)));
  q.Flush();
  EXPECT_EQ(written.Get(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
  // Written records stay charged on the free list until reused.
  EXPECT_EQ(q.BytesUsedForTest(), static_cast<std::int64_t>(q.FreeCountForTest()) * (10240 + 104));
  EXPECT_GE(q.FreeCountForTest(), 1u);
}

TEST(BinaryLogQueueTest, AFillErrorIsCountedAndQueuesNothing) {
  QueueWritten written;
  logQueue q(16 << 20, [&](const logEntry& e) { return written.Add(e); });
  const std::int64_t errors = BinaryLogErrors().Get();
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  q.Log([](logEntry&) { return base::Error("proto: bad"); });
  q.Flush();
  EXPECT_TRUE(written.Get().empty());
  EXPECT_EQ(BinaryLogErrors().Get(), errors + 1);
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped);
  EXPECT_EQ(q.FreeCountForTest(), 1u);  // kept for reuse
}

std::string QueueLogText(const base::testutil::LogCapture& capture) {
  std::string text;
  for (const auto& line : capture.lines()) text += line;
  return text;
}

// The sum of the counts that the drop lines of `capture` name.
std::int64_t DropsNamedIn(const base::testutil::LogCapture& capture) {
  static const std::regex kDropLine("rpc: binary log dropped ([0-9]+) entries: ");
  std::int64_t named = 0;
  for (const std::string& line : capture.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, kDropLine)) named += std::stoll(m[1].str());
  }
  return named;
}

// Waits, in real time, until `done` holds; fails the test after a minute.
template <class F>
void AwaitInRealTime(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waited a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A record the binary log refuses is lost: counted as dropped and named with the refusal, the
// first at once and the rest by the flush, which does not wait for the second to end.
TEST(BinaryLogQueueTest, RecordsTheBinaryLogRefusesAreCountedAsDroppedAndReported) {
  auto clock = std::make_shared<base::FakeClock>();
  logQueue q(16 << 20, [](const logEntry&) { return base::Error("write record file: No space left on device"); },
             clock);
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  base::testutil::LogCapture capture;
  for (int i = 0; i < 3; ++i) q.Log(FillWith("r"));
  q.Flush();
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped + 3);
  const std::string line = "rpc: binary log dropped %d entries: write record file: No space left on device\n";
  const std::string text = QueueLogText(capture);
  const std::size_t first = text.find(base::Sprintf(line, 1));
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(base::Sprintf(line, 2), first), std::string::npos) << text;
}

// A burst of refused records shorter than the drop report's interval, then a record the binary
// log takes, then another burst and the queue's end: every drop is named by the time writing
// resumes and by the end, although the clock never reaches the interval's end.
TEST(BinaryLogQueueTest, EveryDropOfABurstIsNamedWhenWritingResumesAndAtTheEnd) {
  auto clock = std::make_shared<base::FakeClock>();
  std::atomic<bool> refuse{true};
  QueueWritten written;
  const std::int64_t dropped_before = BinaryLogEntriesDropped().Get();
  const auto dropped = [&] { return BinaryLogEntriesDropped().Get() - dropped_before; };
  base::testutil::LogCapture capture;
  {
    logQueue q(
        16 << 20,
        [&](const logEntry& e) {
          if (refuse) return base::Error("write record file: No space left on device");
          return written.Add(e);
        },
        clock);
    for (int i = 0; i < 5; ++i) q.Log(FillWith("r"));
    AwaitInRealTime([&] { return dropped() == 5; });
    refuse = false;
    q.Log(FillWith("taken"));
    AwaitInRealTime([&] { return DropsNamedIn(capture) == 5; });
    EXPECT_EQ(written.Get(), std::vector<std::string>{"taken"});

    refuse = true;
    for (int i = 0; i < 3; ++i) q.Log(FillWith("r"));
    AwaitInRealTime([&] { return dropped() == 8; });
  }
  EXPECT_EQ(DropsNamedIn(capture), 8) << QueueLogText(capture);
}

TEST(BinaryLogQueueTest, QueuedRecordsDropNewOnesButCachedOnesAreSacrificed) {
  // Room for three fresh records when the third passes the headroom check exactly.
  constexpr std::int64_t kCharge = 10240 + 104;
  constexpr std::int64_t kBudget = 2 * kCharge + 11264;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  QueueWritten written;
  logQueue q(kBudget, [&](const logEntry& e) {
    (void)written.Add(e);
    if (std::string(e.buf.begin(), e.buf.end()) == "hold") {
      entered.set_value();
      released.wait();
    }
    return base::Error();
  });
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  q.Log(FillWith("hold"));
  entered.get_future().wait();
  q.Log(FillWith("q1"));
  q.Log(FillWith("q2"));
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped);
  // The budget is held by records queued or in writing: the next one is dropped.
  {
    base::testutil::LogCapture capture;
    q.Log(FillWith("g"));
    EXPECT_NE(QueueLogText(capture).find("rpc: binary log dropped 1 entries: no room in the queue's budget\n"),
              std::string::npos)
        << QueueLogText(capture);
  }
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped + 1);
  release.set_value();
  q.Flush();
  ASSERT_EQ(q.FreeCountForTest(), 3u);
  EXPECT_EQ(q.BytesUsedForTest(), 3 * kCharge);

  // Now cached records hold it: a record that outgrows its reused buffer discards one and is queued.
  q.Log(FillWith(std::string(12000, 'd')));
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped + 1);
  EXPECT_LE(q.FreeCountForTest(), 2u);
  EXPECT_LE(q.BytesUsedForTest(), kBudget);
  q.Flush();
  const auto got = written.Get();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "q1");
  EXPECT_EQ(got[2], "q2");
  EXPECT_EQ(got[3].size(), 12000u);
}

TEST(BinaryLogQueueTest, AFlushFromTheWriterThreadReturnsAtOnce) {
  logQueue* self = nullptr;
  std::atomic<bool> flushed{false};
  logQueue q(16 << 20, [&](const logEntry&) {
    self->Flush();
    flushed = true;
    return base::Error();
  });
  self = &q;
  q.Log(FillWith("x"));
  q.Flush();
  EXPECT_TRUE(flushed);
}

TEST(BinaryLogQueueTest, AStalledWriterHoldsAFlushOnlyUntilItsBoundWithAWarning) {
  auto clock = std::make_shared<base::FakeClock>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  logQueue q(
      16 << 20,
      [&](const logEntry&) {
        entered.set_value();
        released.wait();
        return base::Error();
      },
      clock);
  q.Log(FillWith("stuck"));
  entered.get_future().wait();
  base::testutil::LogCapture capture;
  auto flush = std::async(std::launch::async, [&] { q.Flush(); });
  clock->AwaitWaiters(1);
  clock->Advance(logQueue::kFlushWait);
  flush.get();
  const std::string text = QueueLogText(capture);
  EXPECT_NE(text.find("rpc: binary log flush gave up after 2s waiting for the writer"), std::string::npos) << text;
  release.set_value();
}

}  // namespace
}  // namespace rpc
