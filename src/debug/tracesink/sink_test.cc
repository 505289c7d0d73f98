/*
 * Tests a Sink against writers that never take a record, so that a full queue, an unanswered flush
 * and the drop reports can be provoked at will. Time comes from a FakeClock that the tests advance
 * themselves, and results are read from the captured log, the queue's size and the drop total. The
 * last test leaves Sink aside and sends records through the process-wide WriteRecord, with filters
 * installed and removed around it.
 */
#include "debug/tracesink/sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/log/verbosity.h"
#include "base/testutil/log_capture.h"
#include "base/timer/timer.h"
#include "debug/tracesink/testing/tracesink_testing.h"
#include "debug/tracesink/tracesink.h"

namespace debug::tracesink {
namespace {

std::size_t SinkLogLinesWith(const base::testutil::LogCapture& log, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Sets both rpc_id and global_id, because a record without its required fields fails framing and
// would never reach the queue.
TraceRecord SinkTestRecord(std::uint64_t id) {
  TraceRecord record;
  record.set_rpc_id(id);
  record.set_global_id(7);
  return record;
}

class SinkTest : public ::testing::Test {
 protected:
  // Starts a writer that takes nothing from the queue until it is stopped.
  void StartStalledWriter() {
    // The predicate is constantly false, so a notification or spurious wakeup cannot end the wait;
    // the stop token does. Without that, Stop would wait for this task for ever.
    sink_.StartWriter([](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
    });
  }

  // Declared before sink_, whose initializer copies this pointer; members are initialized in
  // declaration order.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  Sink sink_{{.clock = clock_, .process_id = [] { return std::uint64_t{42}; }}};
};

TEST_F(SinkTest, WithoutAWriterNothingIsQueuedNorActive) {
  base::testutil::LogCapture log;
  EXPECT_FALSE(sink_.Active());
  sink_.Write(SinkTestRecord(1));
  sink_.Flush();
  EXPECT_EQ(sink_.queue().size(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

// The first drop is named at once; the drops within the second after it only when the second
// ends, without another drop to carry them, and those left at the end when the sink stops.
TEST_F(SinkTest, AFullQueueDropsAndNamesEveryDropAtMostOnceASecond) {
  StartStalledWriter();
  EXPECT_TRUE(sink_.Active());
  base::testutil::LogCapture log;
  // The queue holds 100 by default and nothing drains it, so records 1 to 100 fit and record 101
  // is the first drop.
  for (std::uint64_t i = 1; i <= 101; ++i) sink_.Write(SinkTestRecord(i));
  EXPECT_EQ(sink_.queue().size(), 100u);
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full; dropped 1 trace records"), 1u);

  for (int i = 0; i < 3; ++i) sink_.Write(SinkTestRecord(200));
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full"), 1u);
  // The clock has not moved since the first report, so its second ends after exactly 1000 ms: 999
  // must stay silent and the next 1 must name the three held drops.
  clock_->Advance(std::chrono::milliseconds(999));
  base::AwaitTimersIdle(*clock_);
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full"), 1u);
  clock_->Advance(std::chrono::milliseconds(1));
  base::AwaitTimersIdle(*clock_);
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full; dropped 3 trace records"), 1u);

  // This drop falls right after the report of 3, so it waits, and Stop has to name it. The total
  // is then 1 + 3 + 1 = 5.
  sink_.Write(SinkTestRecord(201));
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full"), 2u);
  sink_.Stop();
  EXPECT_EQ(SinkLogLinesWith(log, "Traces queue is full; dropped 1 trace records"), 2u);
  EXPECT_EQ(sink_.DroppedTotal().Get(), 5);
}

TEST_F(SinkTest, ARecordThatCannotBeFramedIsDroppedWhole) {
  StartStalledWriter();
  base::testutil::LogCapture log;
  TraceRecord incomplete;
  incomplete.set_rpc_id(1);  // global_id is required too
  sink_.Write(incomplete);
  EXPECT_EQ(sink_.queue().size(), 0u);
  EXPECT_EQ(SinkLogLinesWith(log, "writeRecord: proto: required fields not set"), 1u);
}

TEST_F(SinkTest, AFlushFromTheWritersOwnThreadReturnsAtOnce) {
  std::atomic<bool> returned{false};
  sink_.StartWriter([&](std::stop_token stop) {
    sink_.Flush();  // would wait for itself for ever on a clock that never moves
    returned = true;
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  while (!returned) std::this_thread::yield();
  // This writer takes nothing from the queue, so a flush request put there would still be counted.
  // After setting `returned` the writer uses just its stop token, since that local is gone before
  // the fixture's sink joins the thread.
  EXPECT_EQ(sink_.queue().size(), 0u);
}

TEST_F(SinkTest, AFlushGivesUpOnAStalledWriterAfterFiveSeconds) {
  struct Case {
    const char* name;
    std::size_t queued;  // records in the queue before the flush
    const char* want;
  };
  // With an empty queue the flush request fits and the wait for an answer runs out. With 100
  // records the default capacity is used up, so the wait for room runs out first.
  const Case cases[] = {
      {"no acknowledgement", 0, "the trace writer did not answer within 5s"},
      {"no room", 100, "no room in the trace queue after 5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<base::FakeClock>();
    Sink sink({.clock = clock, .process_id = [] { return std::uint64_t{42}; }});
    sink.StartWriter([](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (std::size_t i = 0; i < c.queued; ++i) sink.Write(SinkTestRecord(i + 1));
    base::testutil::LogCapture log;
    std::atomic<bool> returned{false};
    std::thread flusher([&] {
      sink.Flush();
      returned = true;
    });
    // The flusher must be waiting on the clock before it is advanced. Otherwise its five seconds
    // would start from a later time and the join below would hang.
    clock->AwaitWaiters(1);
    clock->Advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(returned);
    clock->Advance(std::chrono::milliseconds(1));
    flusher.join();
    EXPECT_EQ(SinkLogLinesWith(log, c.want), 1u);
    EXPECT_EQ(SinkLogLinesWith(log, "Successfully flushed."), 0u);
  }
}

// The process-wide entry with an alternative sink: the filter decides, the sink receives.
class CollectingSink final : public AlternativeSink {
 public:
  void WriteRecord(const TraceRecord& record) override { ids.push_back(record.rpc_id()); }
  std::vector<std::uint64_t> ids;
};

// A filter that returns true withholds the record. Under the odd filter 2 and 6 pass while 3 and 5
// do not; the inner filter withholds 4, and restoring it brings the odd one back. Records 1 and 7
// are written with no test filter in place, and 8 comes after the sink is removed, which leaves 1,
// 2, 6, 7.
TEST(AlternativeSinkTest, TakesTheRecordsTheFilterLetsThrough) {
  auto collecting = std::make_shared<CollectingSink>();
  ASSERT_EQ(SetAlternativeSink(collecting), nullptr);
  WriteRecord(SinkTestRecord(1));
  const auto restore_odd = InstallRecordSinkFilter([](const TraceRecord& r) { return r.rpc_id() % 2 == 1; });
  WriteRecord(SinkTestRecord(2));
  WriteRecord(SinkTestRecord(3));
  {
    const auto restore_all = InstallRecordSinkFilter([](const TraceRecord&) { return true; });
    WriteRecord(SinkTestRecord(4));
    restore_all();
  }
  WriteRecord(SinkTestRecord(5));
  WriteRecord(SinkTestRecord(6));
  restore_odd();
  WriteRecord(SinkTestRecord(7));
  EXPECT_EQ(SetAlternativeSink(nullptr), collecting);
  WriteRecord(SinkTestRecord(8));
  EXPECT_EQ(collecting->ids, (std::vector<std::uint64_t>{1, 2, 6, 7}));
}

}  // namespace
}  // namespace debug::tracesink
