// Log files: their names, where they go, how they are created, and the buffered writer that
// writes one severity's file and replaces it with a new one at the size limit.
//
// Files exist only after start-up (halvane::registry::Initialized); before it Create refuses.
// Create may be called from any thread; a SyncBuffer is used under its owner's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log/severity.h"
#include "base/os/file.h"
#include "base/result.h"

namespace base::log {

// Program, host and user as file names carry them (letters and digits kept, others "_").
struct FileNames {
  std::string program, host, user;
  int pid = 0;
};
const FileNames& TheFileNames();
std::string SanitizeName(std::string_view name);

// "<program>.<host>.<user>.log.<tag>.<yyyymmdd-hhmmss>.<pid>" in the local zone.
std::string LogName(const FileNames& n, std::string_view tag, TimePoint t);

// An open log file; the file is closed with the object.
class LogFile {
 public:
  LogFile(os::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int fd() const { return file_.fd(); }
  const os::File& file() const { return file_; }
  const std::string& path() const { return path_; }
  // Commits what was written to storage.
  base::Error Sync() const { return file_.Sync(); }

 private:
  os::File file_;
  std::string path_;
};

// How Create makes a file.
struct CreateOptions {
  // The permission bits the file is created with, before the umask.
  unsigned mode = 0644;
  // When the name is taken (names change once a second), the file gets the first free one of
  // "<name>.1", "<name>.2", ... instead of failing with "file exists".
  bool sequence_on_clash = false;
};

// Creates a new log file named for `tag` and `t` (never replacing a file) in `dir`, or without
// one in the first of the log directories that works; links "<program>.<tag>" to it. Fails
// before start-up with "log: Create called before halvane.Init".
Result<std::unique_ptr<LogFile>> Create(std::string_view tag, TimePoint t, std::string_view dir = {},
                                        const CreateOptions& options = {});
// The same over an explicit list of directories.
Result<std::unique_ptr<LogFile>> CreateIn(std::string_view tag, TimePoint t, std::span<const std::string> dirs,
                                          const CreateOptions& options = {});

// The log directories: log_dir, TEST_TMPDIR, TMPDIR, TMP, then /export/hda3/tmp and /tmp, on
// Windows the user's temporary folder instead (fallback_dirs.h); empty ones skipped, each made
// absolute, fixed on first use.
const std::vector<std::string>& LogDirs();

// The writer of one severity's file: 256 KiB buffer, header on each new file, a trailer on the
// replaced one, rotation at `max_bytes` but never twice within one clock second.
class SyncBuffer {
 public:
  SyncBuffer(Severity sev, std::shared_ptr<const Clock> clock, std::uint64_t max_bytes, std::string dir = {});
  ~SyncBuffer();

  // Rotates to a new file made at `t`; returns the creation or header error.
  base::Error Rotate(TimePoint t);
  // Appends a line (rotating first when it would reach the limit).
  base::Error Write(std::string_view bytes);
  base::Error Flush();
  base::Error Sync();

  const std::vector<std::string>& names() const { return names_; }

 private:
  Severity sev_;
  std::shared_ptr<const Clock> clock_;
  std::uint64_t max_bytes_;
  std::string dir_;  // empty: the log directories
  std::unique_ptr<LogFile> file_;
  std::string buffer_;
  std::vector<std::string> names_;
  std::uint64_t nbytes_ = 0;
  TimePoint made_at_;
};

}  // namespace base::log
