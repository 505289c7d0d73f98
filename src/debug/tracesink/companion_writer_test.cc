/*
 * Runs the writer as a real task of a sink and checks what a fake companion transport receives.
 * Records go in through the sink, the writer's thread hands packed entries to the fake, and the
 * test thread waits for them in a shared, locked store. Time for the ticker comes from a fake
 * clock, while the waiting for entries is in real time. The cases cover batches sent by size, by
 * flush and by tick, and the two ways in which setting up the transport can fail.
 */
#include "debug/tracesink/companion_writer.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/testutil/log_capture.h"
#include "debug/tracesink/framing.h"

namespace debug::tracesink {
namespace {

using perftools::tracing::TovraskLogEntry;

// What the fake companion received: the entries, unpacked, in order.
struct CompanionReceived {
  // Held both by the fake on the writer's thread and by the test thread while it waits.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<TovraskLogEntry> entries;
  std::vector<std::string> type_urls;
  std::vector<std::string> paths;
  int constructed = 0;

  // Waits (in real time, at most a minute) until `n` entries came.
  std::vector<TovraskLogEntry> AwaitEntries(std::size_t n) {
    std::unique_lock lock(mu);
    // The result of the wait is ignored: after a timeout fewer than n entries come back, so
    // callers check the size.
    cv.wait_for(lock, std::chrono::minutes(1), [&] { return entries.size() >= n; });
    return entries;
  }
};

class FakeCompanionTransport final : public Transport {
 public:
  FakeCompanionTransport(std::shared_ptr<CompanionReceived> received, base::Error fail) : received_(std::move(received)), fail_(fail) {}
  base::Error Send(const google::protobuf::Any& message, base::TimePoint) override {
    // A refused send returns before anything is stored, which is why the failure test can expect
    // no entries.
    if (fail_) return fail_;
    TovraskLogEntry entry;
    // Unpacking fails when the message holds another type, so this also checks what the writer
    // packed.
    EXPECT_TRUE(message.UnpackTo(&entry));
    {
      std::lock_guard lock(received_->mu);
      received_->type_urls.push_back(message.type_url());
      received_->entries.push_back(std::move(entry));
    }
    received_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<CompanionReceived> received_;
  base::Error fail_;
};

// A constructor of fake transports; `construct_error` fails the construction, `send_error`
// every send.
TransportConstructor FakeCompanionConstructor(std::shared_ptr<CompanionReceived> received, base::Error construct_error = {},
                                     base::Error send_error = {}) {
  // Captures by copy, so the constructor and the transports it makes keep the shared store alive
  // on their own.
  return [=](std::string_view path, const host::processinfo::ProcessInfo&) -> base::Result<std::unique_ptr<Transport>> {
    {
      // Counted before a construction error is returned, so failed attempts show up in the count
      // as well.
      std::lock_guard lock(received->mu);
      received->paths.emplace_back(path);
      ++received->constructed;
    }
    if (construct_error) return base::Fail(construct_error);
    return std::make_unique<FakeCompanionTransport>(received, send_error);
  };
}

// The name sets the size: the serialized record is a little longer than name_bytes.
TraceRecord CompanionRecord(std::uint64_t id, std::size_t name_bytes) {
  TraceRecord record;
  record.set_rpc_id(id);
  record.set_global_id(5);
  record.set_name(std::string(name_bytes, 'c'));
  return record;
}

class CompanionWriterTest : public ::testing::Test {
 protected:
  // Stops the task while the fixture's other members still exist.
  void TearDown() override { sink_.Stop(); }
  void Start(TransportConstructor constructor) {
    host::processinfo::ProcessInfo process;
    process.set_process_id(77);
    auto framed = FrameProcessInfo(process, clock_->Now(), 77);
    ASSERT_TRUE(framed);
    // The same framed bytes are kept here and given to the writer, so a test can compare the first
    // entry with them exactly.
    process_record_ = *framed;
    auto writer = std::make_shared<CompanionWriter>(sink_, *framed, process, std::move(constructor));
    // The lambda owns a share of the writer, so the writer lives as long as the task that runs it.
    sink_.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  Sink sink_{{.clock = clock_, .process_id = [] { return std::uint64_t{77}; }}};
  std::shared_ptr<CompanionReceived> received_ = std::make_shared<CompanionReceived>();
  std::string process_record_;
};

TEST_F(CompanionWriterTest, TheProcessRecordGoesFirstThenBatchesPast10KiB) {
  Start(FakeCompanionConstructor(received_));
  // Four records of about 3,000 bytes: the fourth takes the batch past 10,240 bytes.
  for (std::uint64_t i = 1; i <= 4; ++i) sink_.Write(CompanionRecord(i, 3000));
  // Two entries are expected: one with just the process record, and one with the batch. Neither
  // the clock nor a flush is used, so only the size can have triggered the send.
  const std::vector<TovraskLogEntry> entries = received_->AwaitEntries(2);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].serialized_message_set_size(), 1);
  EXPECT_EQ(entries[0].serialized_message_set(0), process_record_);
  EXPECT_EQ(entries[1].serialized_message_set_size(), 4);
  // A single path also shows that the transport was constructed once for both entries.
  EXPECT_EQ(received_->paths, std::vector<std::string>{"/skiro/traces"});
  EXPECT_EQ(received_->type_urls[1], "type.googleapis.com/perftools.tracing.TovraskLogEntry");
}

TEST_F(CompanionWriterTest, SmallBatchesGoEverySecondAndOnAFlush) {
  Start(FakeCompanionConstructor(received_));
  sink_.Write(CompanionRecord(1, 10));
  sink_.Write(CompanionRecord(2, 10));
  // Two records with names of 10 bytes are far below the size limit and the clock has not moved,
  // so the flush is what sends them.
  sink_.Flush();
  ASSERT_EQ(received_->AwaitEntries(2).size(), 2u);  // the flush sent the batch before it was acknowledged
  EXPECT_EQ(received_->entries[1].serialized_message_set_size(), 2);

  sink_.Write(CompanionRecord(3, 10));
  // The record is in the writer's batch once the queue is empty again.
  while (sink_.queue().size() != 0) std::this_thread::yield();
  // One second of fake time makes the ticker post a tick, and the batch of one record goes out
  // without a flush.
  clock_->Advance(std::chrono::seconds(1));
  const std::vector<TovraskLogEntry> entries = received_->AwaitEntries(3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].serialized_message_set_size(), 1);
  // A tick with nothing gathered sends nothing.
  clock_->Advance(std::chrono::seconds(1));
  // This flush finds an empty batch too, so the count stays at 3.
  sink_.Flush();
  EXPECT_EQ(received_->AwaitEntries(3).size(), 3u);
}

TEST_F(CompanionWriterTest, AFailingTransportDisablesThePathForGood) {
  struct Case {
    const char* name;
    base::Error construct_error;
    base::Error send_error;
    const char* want;
  };
  // The first case fails before a transport exists. In the second the transport is made but
  // refuses its first message, the process record.
  const Case cases[] = {
      {"constructor", base::Error("no companion here"), {},
       "Failed to create tovrask transport; disabling tovrask tracing: no companion here"},
      {"process record refused", {}, base::Error("refused"),
       "Failed to initialize tovrask skiro support; disabling tovrask tracing: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<CompanionReceived>();
    auto clock = std::make_shared<base::FakeClock>();
    Sink sink({.clock = clock, .process_id = [] { return std::uint64_t{77}; }});
    // The writer is a local that the task uses by reference. It would be destroyed before the
    // sink, so the task has to be stopped by hand before the loop body ends.
    CompanionWriter writer(sink, "process", {}, FakeCompanionConstructor(received, c.construct_error, c.send_error));
    sink.StartWriter([&writer](std::stop_token stop) { writer.Run(stop); });
    base::testutil::LogCapture log;
    // The second round shows that the path stays disabled: it must neither construct again nor log
    // the failure again. The flush returns in both rounds, since it is acknowledged even when
    // there is no transport.
    for (int round = 0; round < 2; ++round) {
      sink.Write(CompanionRecord(1, 10));
      sink.Flush();
    }
    sink.Stop();
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(c.want) != std::string::npos; }), 1)
        << ::testing::PrintToString(lines);
    // The set-up failure is logged as an error, and discarding the later batch must not add a
    // warning.
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return !l.starts_with("W"); }));
    EXPECT_EQ(received->constructed, 1);
    EXPECT_TRUE(received->entries.empty());
  }
}

}  // namespace
}  // namespace debug::tracesink
