/*
 * Lets tests check record files with outside tools: protoc encodes configurations and decodes
 * records, and Python scripts read the files and hold locks on them. One-shot tools run to their
 * end and their output is parsed. Programs that must stay alive during a test run behind a pipe,
 * where a line of output signals that they are ready and closing the pipe lets them finish.
 */
#include "debug/tracesink/testing/tracesink_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/hex.h"
#include "base/testutil/child.h"

namespace debug::tracesink::testing {
namespace {

std::string TestdataPath(std::string_view name) {
  return std::string(HALVANE_SOURCE_DIR) + "/src/debug/tracesink/testdata/" + std::string(name);
}

}  // namespace

// protoc reads the text form on standard input and writes the binary form to standard output. If
// it fails, the test is marked failed but its output is still written and the path returned.
std::string WriteConfig(const base::testutil::TempDir& dir, std::string_view text, std::string_view name) {
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"protoc", "--proto_path=" + std::string(HALVANE_SOURCE_DIR) + "/src",
       "--encode=debug.tracesink.TraceConfig", "debug/tracesink/trace_config.proto"},
      {}, {}, std::string(text));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return dir.Write(name, run.out);
}

std::vector<std::string> ReadRecordFile(const std::string& path) {
  const base::testutil::ChildRun run = base::testutil::RunChild({"/usr/bin/python3", TestdataPath("dump_records.py"), path});
  EXPECT_EQ(run.exit_code, 0) << path << ": " << run.out << run.err;
  std::vector<std::string> records;
  std::istringstream lines(run.out);
  // The script prints one record per line in hex. A line that does not decode fails the test and
  // is left out, so later records move up one place.
  for (std::string line; std::getline(lines, line);) {
    auto bytes = base::HexDecode(line);
    EXPECT_TRUE(bytes) << line;
    if (bytes) records.emplace_back(bytes->begin(), bytes->end());
  }
  return records;
}

// Start offsets are computed, not read: each chunk begins 12 bytes plus the previous length after
// the previous start. Lengths of 100 and 50 give starts 0 and 112.
std::vector<FileChunk> ChunksOf(const std::string& path) {
  const base::testutil::ChildRun run = base::testutil::RunChild(
      {"/usr/bin/python3",
       std::string(HALVANE_SOURCE_DIR) + "/src/rpc/observability/records/recordio/testdata/read_records.py", path});
  EXPECT_EQ(run.exit_code, 0) << path << ": " << run.out << run.err;
  std::vector<FileChunk> chunks;
  std::istringstream lines(run.out);
  std::int64_t at = 0;
  for (std::string line; std::getline(lines, line);) {
    int type = 0;
    FileChunk chunk{.start = at};
    // Lines that are not chunk lines are passed over and do not move the offset.
    if (std::sscanf(line.c_str(), "chunk %d %" SCNd64 " %zu", &type, &chunk.length, &chunk.records) != 3) continue;
    chunks.push_back(chunk);
    at += 12 + chunk.length;
  }
  return chunks;
}

std::string DecodeRaw(std::string_view bytes) {
  const base::testutil::ChildRun run = base::testutil::RunChild({"protoc", "--decode_raw"}, {}, {}, std::string(bytes));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::vector<std::string> FilesIn(const base::testutil::TempDir& dir, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted to make indexing and
  // comparison repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// When the program cannot be started, the test fails and child_ stays empty; ReadLine then returns
// an empty string and Finish returns -1.
PipedChild::PipedChild(const std::vector<std::string>& argv) {
  base::os::Command command;
  command.argv = argv;
  command.env = base::os::Environ();
  auto child = base::os::DuplexChild::Start(command);
  if (!child) {
    ADD_FAILURE() << argv[0] << ": " << child.error().message();
    return;
  }
  child_ = std::move(*child);
}

PipedChild::~PipedChild() {
  if (child_) (void)Finish();
}

// One read may bring more than a line, so the surplus stays in pending_: "ready\nab" returns
// "ready" and keeps "ab" for the next call. At the end of output or on a read error, whatever is
// left is returned without a newline, so an empty result may mean an empty line or the end.
std::string PipedChild::ReadLine() {
  for (;;) {
    if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    char buf[256];
    const base::Result<std::size_t> n = child_ ? child_->Read(buf, sizeof buf) : std::size_t{0};
    if (!n || *n == 0) return std::exchange(pending_, "");
    pending_.append(buf, *n);
  }
}

// Close comes before Wait because a child such as the record writer runs until its input ends;
// waiting first would block for ever. Resetting child_ makes a second call, such as the
// destructor's, harmless: it returns -1.
int PipedChild::Finish() {
  if (!child_) return -1;
  (void)child_->Close();
  const base::Result<int> status = child_->Wait();
  child_.reset();
  return status ? *status : -1;
}

LockHolder::LockHolder(const std::vector<std::string>& files)
    : child_([&] {
        std::vector<std::string> argv = {"/usr/bin/python3", TestdataPath("hold_locks.py")};
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
      }()) {
  // Blocks until the script reports its locks, so a test cannot go on before that. They last as
  // long as the child, which ends when child_ is destroyed.
  EXPECT_EQ(child_.ReadLine(), "locked");
}

}  // namespace debug::tracesink::testing
