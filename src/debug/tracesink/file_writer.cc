#include "debug/tracesink/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <variant>

#include "base/log/log.h"
#include "base/timer/ticker.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "rpc/observability/records/recordio/whole_chunks.h"

namespace debug::tracesink {
namespace {

namespace recordio = rpc::observability::records::recordio;

constexpr base::Duration kRetryPeriod = std::chrono::seconds(300);
constexpr base::Duration kFlushPeriod = std::chrono::seconds(60);

}  // namespace

FileWriter::LogFile::LogFile(std::unique_ptr<RecordFile> file)
    : f(std::move(file)),
      sink(f->fd()),
      w(recordio::NewWriter(sink)),
      // A reused file already holds start_size() bytes: the limit is on the file, not on this writer.
      maxFileSize(f->max_size() - f->start_size()) {}

FileWriter::FileWriter(Sink& sink, std::string process_record, std::function<std::string()> config_path)
    : sink_(sink), process_record_(std::move(process_record)), config_path_(std::move(config_path)) {}

FileWriter::~FileWriter() = default;

void FileWriter::Run(const std::stop_token& stop) {
  Open();
  const base::Ticker ticker(sink_.clock(), kFlushPeriod,
                            [queue = sink_.shared_queue()](base::TimePoint) { queue->Tick(); });
  for (;;) {
    RecordQueue::Next next = sink_.queue().Wait(retry_at_, stop);
    switch (next.wake) {
      case RecordQueue::Wake::kStop:
        (void)Close();
        sink_.SetFileOpen(false);
        return;
      case RecordQueue::Wake::kDeadline:
        Open();
        break;
      case RecordQueue::Wake::kTick:
        if (file_) (void)Flush();
        break;
      case RecordQueue::Wake::kItem:
        if (auto* flush = std::get_if<FlushRequest>(&next.item)) {
          if (file_) (void)Flush();
          flush->ack->Done();
        } else {
          Append(std::get<std::string>(next.item));
        }
        break;
    }
  }
}

void FileWriter::Open() {
  retry_at_ = sink_.clock()->Monotonic() + kRetryPeriod;
  auto found = FindRecordFile(config_path_());
  if (!found) {
    sink_.SetFileOpen(false);
    if (host::ostrelletlib::InClusterTask() || !IsMissingConfig(found.error())) {
      base::log::Warningf("Failed loading config; disabling tracing: %v", found.error());
    } else {
      base::log::V(1).Infof("Failed loading config; disabling tracing: %v", found.error());
    }
    return;
  }
  base::log::V(1).Infof("Writing trace records to %v", (*found)->name());
  auto file = std::make_unique<LogFile>(std::move(*found));
  base::Error err = file->w->WriteRecord(base::AsBytes(process_record_)).err;
  if (!err) err = file->w->Flush();
  if (err) {
    sink_.SetFileOpen(false);
    base::log::Errorf("Failed writing process info; disabling tracing: %v", err);
    CutToWholeChunks(*file);
    return;  // the file closes with `file`
  }
  file_ = std::move(file);
  sink_.SetFileOpen(true);
  retry_at_.reset();
}

void FileWriter::Append(const std::string& record) {
  if (!file_) {
    sink_.CountDrop("No trace log file; dropped %d trace records");
    return;
  }
  file_->needsFlush = true;
  if (base::Error err = file_->w->WriteRecord(base::AsBytes(record)).err) {
    base::log::Errorf("recordio.Write: %v", err);
    (void)Close();
    Open();
    return;
  }
  if (file_->w->ApproximateSize() > file_->maxFileSize) {
    (void)Close();
    Open();
  }
}

base::Error FileWriter::Flush() {
  if (!file_->needsFlush) return {};
  if (base::Error err = file_->w->Flush()) {
    base::log::Errorf("recordio.Flush: %v", err);
    return err;
  }
  if (::fsync(file_->f->fd()) != 0) {
    base::Error err = base::MakeSystemError(errno);
    base::log::Errorf("os.File.Sync: %v", err);
    return err;
  }
  file_->needsFlush = false;
  return {};
}

base::Error FileWriter::Close() {
  if (!file_) return {};
  base::Error err = Flush();
  if (err) CutToWholeChunks(*file_);
  file_.reset();
  return err;
}

void FileWriter::CutToWholeChunks(const LogFile& file) {
  struct stat st {};
  base::Error err;
  if (::fstat(file.f->fd(), &st) != 0) {
    err = base::MakeSystemError(errno);
  } else if (auto cut = recordio::CutToWholeChunks(file.f->fd(), static_cast<std::int64_t>(st.st_size)); !cut) {
    err = cut.error();
  }
  if (err) base::log::Errorf("Failed cutting %s back to its last whole chunk: %v", file.f->name(), err);
}

}  // namespace debug::tracesink
