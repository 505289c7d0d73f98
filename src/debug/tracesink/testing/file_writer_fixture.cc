/*
 * Runs a FileWriter inside the test process, or the record writer program as a child, and turns
 * what they leave behind into values a test can compare. Record files come back as serialized
 * message sets, which are either parsed for their trace records or decoded to text by protoc and
 * searched. Log lines are filtered by text or summed for their drop counts.
 */
#include "debug/tracesink/testing/file_writer_fixture.h"

#include <algorithm>
#include <regex>

#include "base/format.h"
#include "base/log/verbosity.h"
#include "base/status/proto/message_set.pb.h"
#include "base/testutil/child.h"
#include "debug/tracesink/file_writer.h"
#include "debug/tracesink/framing.h"
#include "debug/tracesink/testing/tracesink_testing.h"

namespace debug::tracesink::testing {

// In a message set's raw decoding, field 2 of an item is its type id. The search is for plain
// substrings, so `second_type` must be the whole number: a leading part of it would match too.
bool HasFramedItems(const std::string& record, std::string_view second_type) {
  const std::string text = DecodeRaw(record);
  return text.find("2: 6173117") != std::string::npos && text.find(base::Sprintf("2: %s", second_type)) != std::string::npos;
}

TraceRecord NamedRecord(std::uint64_t id, std::size_t name_bytes) {
  TraceRecord record;
  record.set_rpc_id(id);
  record.set_global_id(99);
  record.set_name(std::string(name_bytes, 'n'));
  return record;
}

// Bytes that do not parse fail the test, but the loop goes on. A set without the trace extension
// adds nothing, so the result can be shorter than `records`.
std::vector<std::uint64_t> TraceIdsOf(const std::vector<std::string>& records) {
  std::vector<std::uint64_t> ids;
  for (const std::string& bytes : records) {
    proto2::bridge::MessageSet set;
    EXPECT_TRUE(set.ParseFromString(bytes));
    if (set.HasExtension(TraceRecord::message_set_extension)) {
      ids.push_back(set.GetExtension(TraceRecord::message_set_extension).rpc_id());
    }
  }
  return ids;
}

// The texts may stand in any order within a line, and an empty list matches every line.
std::vector<std::string> LinesWith(const base::testutil::LogCapture& log, std::initializer_list<std::string_view> texts) {
  std::vector<std::string> found;
  for (const std::string& line : log.lines()) {
    if (std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return line.find(t) != std::string::npos; })) {
      found.push_back(line);
    }
  }
  return found;
}

// Adds up the separate reports: lines naming 1, 3 and 1 drops give 5, which can be compared with
// the sink's running total.
std::int64_t DropsNamedIn(const base::testutil::LogCapture& log) {
  static const std::regex kDropLine("; dropped ([0-9]+) trace records");
  std::int64_t named = 0;
  for (const std::string& line : log.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, kDropLine)) named += std::stoll(m[1].str());
  }
  return named;
}

void FileWriterFixture::SetUp() { base::log::SetGlobalVerbosity(1); }

void FileWriterFixture::TearDown() {
  sink_.Stop();
  base::log::SetGlobalVerbosity(0);
}

// Every call uses the name config.pb, so a second configuration goes to the same path as the
// first.
std::string FileWriterFixture::Config(int files, int mb) {
  return WriteConfig(dir_, base::Sprintf("version: 1 base_dir: %q max_file_size_mb: %d max_active_files: %d",
                                         dir_.path().string(), mb, files),
                     "config.pb");
}

void FileWriterFixture::Start(std::string config_path) {
  host::processinfo::ProcessInfo process;
  process.set_process_id(kWriterTestPid);
  auto framed = FrameProcessInfo(process, clock_->Now(), kWriterTestPid);
  // A failed assertion leaves just this function; the calling test goes on without a writer.
  ASSERT_TRUE(framed);
  auto writer = std::make_shared<FileWriter>(sink_, *framed, [config_path] { return config_path; });
  // The lambda shares ownership of the writer, which keeps it alive for as long as the sink holds
  // the task.
  sink_.StartWriter([writer](std::stop_token stop) { writer->Run(stop); });
}

std::vector<std::string> FileWriterFixture::Records(std::string_view name) { return ReadRecordFile(dir_.Path(name)); }

void FileWriterFixture::RunRecordWriter(const std::string& config, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {base::testutil::BuiltProgram("tracesink_record_writer"), config};
  argv.insert(argv.end(), args.begin(), args.end());
  PipedChild writer(argv);
  // The program prints "ready" after its flush, so its records are written by then. It keeps its
  // file until Finish closes its input.
  ASSERT_EQ(writer.ReadLine(), "ready");
  EXPECT_EQ(writer.Finish(), 0);
}

std::vector<std::string> FileWriterFixture::WritersOf(std::string_view name) {
  std::vector<std::string> writers;
  for (const std::string& record : Records(name)) {
    const std::string text = DecodeRaw(record);
    // The program uses its ID argument as the framing's process id: 1001 is 0x3e9 and 1002 is
    // 0x3ea, shown by protoc as sixteen hex digits. Any other record yields its full text, so a
    // failed comparison shows what was found.
    writers.push_back(text.find("2: 0x00000000000003e9") != std::string::npos   ? "first"
                      : text.find("2: 0x00000000000003ea") != std::string::npos ? "second"
                                                                                : text);
  }
  return writers;
}

}  // namespace debug::tracesink::testing
