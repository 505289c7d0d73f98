// Test support for the trace-record sink: record-file directories made and read by independent
// tools (protoc encodes the configuration, a Python reader walks the files and protoc decodes
// each record), and child processes that talk over pipes (a Python lock holder, the record
// writer driver). Test code; one test thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/process.h"
#include "base/testutil/temp_dir.h"

namespace debug::tracesink::testing {

// Writes the TraceConfig that `protoc --encode` makes of `text` (text format) to the file
// `name` of `dir`; gives its path.
std::string WriteConfig(const base::testutil::TempDir& dir, std::string_view text,
                        std::string_view name = "trace_config.pb");

// The records of the record file at `path`, as the independent reader finds them; any fault
// fails the test.
std::vector<std::string> ReadRecordFile(const std::string& path);

// One chunk of a record file as the independent reader walks it.
struct FileChunk {
  std::int64_t start = 0;   // offset of its header
  std::int64_t length = 0;  // bytes of its body, after the 12-byte header
  std::size_t records = 0;
};

// The chunks of the record file at `path`, as the independent reader finds them; any fault fails
// the test.
std::vector<FileChunk> ChunksOf(const std::string& path);

// `protoc --decode_raw` of `bytes`.
std::string DecodeRaw(std::string_view bytes);

// The names of the files in `dir` that begin with `prefix`, sorted.
std::vector<std::string> FilesIn(const base::testutil::TempDir& dir, std::string_view prefix = "traces.");

// A program started with pipes to its standard input and from its standard output, with this
// process's environment. Going away closes its input and reaps it.
class PipedChild {
 public:
  explicit PipedChild(const std::vector<std::string>& argv);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // The next line it printed, without its newline; empty at the end of its output.
  std::string ReadLine();
  // Closes its input and waits for it; its exit status (-1 for a signal).
  int Finish();

 private:
  std::unique_ptr<base::os::DuplexChild> child_;
  std::string pending_;
};

// A Python process holding an exclusive POSIX record lock on the first byte of each of `files`
// (which must exist) until it goes away. For POSIX tests: Windows' locks are not POSIX's.
class LockHolder {
 public:
  explicit LockHolder(const std::vector<std::string>& files);

 private:
  PipedChild child_;
};

}  // namespace debug::tracesink::testing
