// Record files: finding a file of the tracing daemon's directory that this process may write,
// as the daemon's configuration file says.
//
// A file is reused when it is not past its size limit and no other writer holds its lock, after
// it is cut back to the end of its last whole chunk (a writer that died in the middle of a write
// leaves part of a chunk behind); otherwise a new one is created under a free number, at most
// max_active_files of them. The lock is the file's exclusive record lock
// (base::os::File::TryRecordLock: on POSIX an open-file-description lock on the first byte, which
// other processes' POSIX record locks respect), which lasts while the file stays open. Neither
// reuse nor creation follows a symbolic link. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/os/file.h"
#include "base/result.h"

namespace debug::tracesink {

// An open, locked record file; closing it releases the lock.
class RecordFile {
 public:
  RecordFile(base::os::File file, std::string name, std::int64_t max_size, std::int64_t start_size)
      : file_(std::move(file)), name_(std::move(name)), max_size_(max_size), start_size_(start_size) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const base::os::File& file() const { return file_; }
  const std::string& name() const { return name_; }
  // The size, in bytes, past which the file is to be closed.
  std::int64_t max_size() const { return max_size_; }
  // The file's size when it was opened, after its cut (0 for a new file); records are appended
  // after it.
  std::int64_t start_size() const { return start_size_; }

 private:
  base::os::File file_;
  std::string name_;
  std::int64_t max_size_;
  std::int64_t start_size_;
};

// Reads the configuration at `config_path`, checks the daemon's health and gives a file, open
// for reading and writing, positioned at its end. Logs at verbosity 1 what it finds and what it
// skips, and at WARNING what it cuts.
base::Result<std::unique_ptr<RecordFile>> FindRecordFile(const std::string& config_path);

// True when `err`, from FindRecordFile, says only that the configuration file does not exist.
bool IsMissingConfig(const base::Error& err);

}  // namespace debug::tracesink
