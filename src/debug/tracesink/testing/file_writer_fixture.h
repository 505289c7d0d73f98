// Test support for the file writer's tests: a fixture that runs a FileWriter over a sink with a
// fake clock on a record directory of its own, runs the record writer program, and reads back
// whose records a file holds; and the checks those tests share. Test code; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testutil/log_capture.h"
#include "base/testutil/temp_dir.h"
#include "debug/tracesink/sink.h"
#include "debug/tracesink/trace_record.pb.h"

namespace debug::tracesink::testing {

// The process id that the fixture's records carry.
inline constexpr std::uint64_t kWriterTestPid = 0x1234567890abcdefULL;

// Whether `record` holds the framing's metadata and an item of type id `second_type`, as protoc
// reads it.
bool HasFramedItems(const std::string& record, std::string_view second_type);

// A trace record numbered `id` with a name of `name_bytes` bytes.
TraceRecord NamedRecord(std::uint64_t id, std::size_t name_bytes = 8);

// The rpc_id of every trace record among `records`, in order; the process record has none.
std::vector<std::uint64_t> TraceIdsOf(const std::vector<std::string>& records);

// The lines of `log` that hold every one of `texts`.
std::vector<std::string> LinesWith(const base::testutil::LogCapture& log, std::initializer_list<std::string_view> texts);

// The sum of the counts that the drop lines of `log` ("...; dropped <n> trace records") name.
std::int64_t DropsNamedIn(const base::testutil::LogCapture& log);

// Waits, in real time, until `done` holds; fails the test after a minute.
template <class F>
void AwaitInRealTime(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waited a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class FileWriterFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A configuration of `files` files of `mb` MiB in the fixture's directory; its path.
  std::string Config(int files, int mb = 1);
  // Starts the file writer on the configuration at `config_path`.
  void Start(std::string config_path);
  // The records of the file `name` of the directory.
  std::vector<std::string> Records(std::string_view name);
  // Runs the record writer program on `config` with `args` until it has written and flushed its
  // records, then lets it end.
  void RunRecordWriter(const std::string& config, const std::vector<std::string>& args);
  // The writer of each record of the file `name`: "first" for the record writer of id 1001,
  // "second" for 1002, else the record's text.
  std::vector<std::string> WritersOf(std::string_view name);

  base::testutil::TempDir dir_{"file_writer_test"};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  Sink sink_{{.clock = clock_, .process_id = [] { return kWriterTestPid; }}};
};

}  // namespace debug::tracesink::testing
