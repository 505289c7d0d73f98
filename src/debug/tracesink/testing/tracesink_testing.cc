#include "debug/tracesink/testing/tracesink_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/hex.h"
#include "base/testutil/child.h"
#include "base/testutil/tied_child.h"

namespace debug::tracesink::testing {
namespace {

std::string TestdataPath(std::string_view name) {
  return std::string(HALVANE_SOURCE_DIR) + "/src/debug/tracesink/testdata/" + std::string(name);
}

}  // namespace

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
  for (std::string line; std::getline(lines, line);) {
    auto bytes = base::HexDecode(line);
    EXPECT_TRUE(bytes) << line;
    if (bytes) records.emplace_back(bytes->begin(), bytes->end());
  }
  return records;
}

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
  std::sort(names.begin(), names.end());
  return names;
}

PipedChild::PipedChild(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return;
  }
  auto pid = base::testutil::StartTiedChild(
      argv, {.fds = {base::testutil::ChildFd::Dup(in[0], 0), base::testutil::ChildFd::Dup(out[1], 1)}});
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (!pid) {
    ADD_FAILURE() << argv[0] << ": " << pid.error().message();
    return;
  }
  pid_ = *pid;
}

PipedChild::~PipedChild() {
  if (pid_ > 0) (void)Finish();
  if (out_ >= 0) ::close(out_);
}

std::string PipedChild::ReadLine() {
  for (;;) {
    if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    char buf[256];
    const ssize_t n = out_ >= 0 ? ::read(out_, buf, sizeof buf) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::exchange(pending_, "");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

int PipedChild::Finish() {
  if (in_ >= 0) ::close(std::exchange(in_, -1));
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LockHolder::LockHolder(const std::vector<std::string>& files)
    : child_([&] {
        std::vector<std::string> argv = {"/usr/bin/python3", TestdataPath("hold_locks.py")};
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
      }()) {
  EXPECT_EQ(child_.ReadLine(), "locked");
}

}  // namespace debug::tracesink::testing
