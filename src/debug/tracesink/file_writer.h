// FileWriter: the writer task of the file path. It keeps one record file open (the process
// record at its head), appends the queued records, flushes and syncs the file once a minute and
// on demand, and moves to a new file when one grows past its limit.
//
// A file that refuses bytes (its disk is full) stays open: what the record writer holds waits
// for room, within the writer's bounded buffer, and the writer tries again every 5 seconds and
// at every flush until the file takes it; records that find no room are dropped and counted, and
// a flush answers with the reason. When a file takes records again, or a file opens after a time
// without one, the drops not yet named are named at once, ahead of that news. A file whose record writer failed for good (part of a chunk it
// can no longer complete reached the file) is cut back to its last whole chunk, closed and
// replaced. A writer that reuses a file cuts it back as well, whoever left it torn. Without a
// file it drops and counts the records and looks for one again every 300 seconds.
//
// Run is the task's body; everything else is private to the task's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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
    rpc::observability::records::recordio::FileSink sink;
    std::unique_ptr<rpc::observability::records::recordio::Writer> w;
    std::int64_t maxFileSize;
    bool needsFlush = false;
  };

  void Open();
  void Append(const std::string& record);
  // Flushes the file, then moves to a new one when it is past its limit.
  base::Error Sync();
  // Flushes what the record writer holds into the file and syncs it; a failed hand-over leaves
  // the file stalled (`what` names the step in the log line that starts the stall).
  base::Error Flush(std::string_view what = "recordio.Flush");
  // Closes the file after a last flush; the records that flush could not write are dropped.
  base::Error Close();
  // Marks the file as refusing bytes for `err` (logged as "<what>: <err>" when it starts) and
  // sets the next try.
  void Stall(std::string_view what, const base::Error& err);
  // Cuts `file` back to the end of its last whole chunk, so that what a failed write left of a
  // chunk is not followed by the next writer's records.
  static void CutToWholeChunks(const LogFile& file);

  Sink& sink_;
  const std::string process_record_;
  const std::function<std::string()> config_path_;
  std::unique_ptr<LogFile> file_;
  // Why the open file refuses bytes: the error of its last failed hand-over; empty while it
  // takes them.
  base::Error stalled_;
  // When to try opening a file, or a stalled file's flush, again; none otherwise.
  std::optional<base::MonoTime> retry_at_;
};

}  // namespace debug::tracesink
