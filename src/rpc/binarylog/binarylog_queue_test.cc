// The call binary log's queue: its budget, its writer thread and the bounds of a flush.
#include "rpc/binarylog/binarylog_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "base/testutil/log_capture.h"
#include "rpc/binarylog/binarylog_counters.h"

namespace rpc {
namespace {

// Keeps what the writer thread is handed.
struct QueueWritten {
  std::mutex mu;
  std::vector<std::string> records;
  void Add(const logEntry& e) {
    std::lock_guard lock(mu);
    records.emplace_back(e.buf.begin(), e.buf.end());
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
  logQueue q(16 << 20, [&](const logEntry& e) { written.Add(e); });
  for (int i = 0; i < 5; ++i) q.Log(FillWith("r" + std::to_string(i)));
  q.Flush();
  EXPECT_EQ(written.Get(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
  // Written records stay charged on the free list until reused.
  EXPECT_EQ(q.BytesUsedForTest(), static_cast<std::int64_t>(q.FreeCountForTest()) * (10240 + 104));
  EXPECT_GE(q.FreeCountForTest(), 1u);
}

TEST(BinaryLogQueueTest, AFillErrorIsCountedAndQueuesNothing) {
  QueueWritten written;
  logQueue q(16 << 20, [&](const logEntry& e) { written.Add(e); });
  const std::int64_t errors = BinaryLogErrors().Get();
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  q.Log([](logEntry&) { return base::Error("proto: bad"); });
  q.Flush();
  EXPECT_TRUE(written.Get().empty());
  EXPECT_EQ(BinaryLogErrors().Get(), errors + 1);
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped);
  EXPECT_EQ(q.FreeCountForTest(), 1u);  // kept for reuse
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
    written.Add(e);
    if (std::string(e.buf.begin(), e.buf.end()) == "hold") {
      entered.set_value();
      released.wait();
    }
  });
  const std::int64_t dropped = BinaryLogEntriesDropped().Get();
  q.Log(FillWith("hold"));
  entered.get_future().wait();
  q.Log(FillWith("q1"));
  q.Log(FillWith("q2"));
  EXPECT_EQ(BinaryLogEntriesDropped().Get(), dropped);
  // The budget is held by records queued or in writing: the next one is dropped.
  q.Log(FillWith("g"));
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
      },
      clock);
  q.Log(FillWith("stuck"));
  entered.get_future().wait();
  base::testutil::LogCapture capture;
  auto flush = std::async(std::launch::async, [&] { q.Flush(); });
  clock->AwaitWaiters(1);
  clock->Advance(logQueue::kFlushWait);
  flush.get();
  std::string text;
  for (const auto& line : capture.lines()) text += line;
  EXPECT_NE(text.find("rpc: binary log flush gave up after 2s waiting for the writer"), std::string::npos) << text;
  release.set_value();
}

}  // namespace
}  // namespace rpc
