// FileWriter: the writer task of the file path. It keeps one record file open (the process
// record at its head), appends the queued records, flushes and syncs the file once a minute and
// on demand, and moves to a new file when one grows past its limit or fails a write. A file that
// a write or flush failed on is cut back to its last whole chunk before it is closed, so that it
// ends in whole chunks (a writer that reuses a file cuts it back as well, whoever left it torn).
// Without a file it drops and counts the records and tries again every 300 seconds.
//
// Run is the task's body; everything else is private to the task's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "debug/tracesink/record_files.h"
#include "debug/tracesink/sink.h"
#include "rpc/observability/records/recordio/recordio.h"

namespace debug::tracesink {

class FileWriter {
 public:
  // `process_record` is the framed process record; `config_path` gives the path of the tracing
  // daemon's configuration file at each opening. REQUIRES: `sink` outlives Run.
  FileWriter(Sink& sink, std::string process_record, std::function<std::string()> config_path);
  ~FileWriter();

  // The task: returns once `stop` is triggered, after closing the file.
  void Run(const std::stop_token& stop);

 private:
  // The open file and the record writer over it. Stays where it is made: `w` refers to `sink`.
  struct LogFile {
    explicit LogFile(std::unique_ptr<RecordFile> file);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::unique_ptr<RecordFile> f;
    rpc::observability::records::recordio::FdSink sink;
    std::unique_ptr<rpc::observability::records::recordio::Writer> w;
    std::int64_t maxFileSize;
    bool needsFlush = false;
  };

  void Open();
  void Append(const std::string& record);
  base::Error Flush();
  base::Error Close();
  // Cuts `file` back to the end of its last whole chunk, so that what a failed write left of a
  // chunk is not followed by the next writer's records.
  static void CutToWholeChunks(const LogFile& file);

  Sink& sink_;
  const std::string process_record_;
  const std::function<std::string()> config_path_;
  std::unique_ptr<LogFile> file_;
  // When to try opening a file again; none while a file is open.
  std::optional<base::MonoTime> retry_at_;
};

}  // namespace debug::tracesink
