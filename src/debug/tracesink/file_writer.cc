#include "debug/tracesink/file_writer.h"

#include <chrono>
#include <variant>

#include "base/format.h"
#include "base/log/log.h"
#include "base/timer/ticker.h"
#include "host/ostrelletlib/ostrelletlib.h"
#include "rpc/observability/records/recordio/whole_chunks.h"

namespace debug::tracesink {
namespace {

namespace recordio = rpc::observability::records::recordio;

// How long the writer waits before it looks for a file again after finding none: what stands in
// the way (no configuration, an unhealthy or full directory, every number taken) changes only
// when the tracing daemon or an operator acts.
constexpr base::Duration kRetryPeriod = std::chrono::seconds(300);
constexpr base::Duration kFlushPeriod = std::chrono::seconds(60);
// How soon a file that refused bytes is tried again: a full disk gains room whenever the daemon
// collects files, and each try costs one failing write.
constexpr base::Duration kStalledRetry = std::chrono::seconds(5);

}  // namespace

FileWriter::LogFile::LogFile(std::unique_ptr<RecordFile> file)
    : f(std::move(file)),
      sink(f->file()),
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
        if (file_) {
          (void)Sync();
        } else {
          Open();
        }
        break;
      case RecordQueue::Wake::kTick:
        if (file_) (void)Sync();
        break;
      case RecordQueue::Wake::kItem:
        if (auto* flush = std::get_if<FlushRequest>(&next.item)) {
          flush->ack->Done(file_ ? Sync() : base::Error());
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
  if (base::Error err = file->w->WriteRecord(base::AsBytes(process_record_)).err) {
    sink_.SetFileOpen(false);
    base::log::Errorf("Failed writing process info; trying again in %ds: %v",
                      std::chrono::duration_cast<std::chrono::seconds>(kStalledRetry).count(), err);
    CutToWholeChunks(*file);
    retry_at_ = sink_.clock()->Monotonic() + kStalledRetry;
    return;  // the file closes with `file`
  }
  file_ = std::move(file);
  file_->needsFlush = true;
  stalled_ = {};
  retry_at_.reset();
  sink_.SetFileOpen(true);
  // A file that refuses the process record stalls with the record held, ahead of the rest.
  (void)Flush("Failed writing process info");
  // A file that takes records ends a time without one: what was dropped meanwhile is named now.
  if (!stalled_) sink_.NameDrops();
}

void FileWriter::Append(const std::string& record) {
  if (!file_) {
    sink_.CountDrops(1, "No trace log file");
    return;
  }
  file_->needsFlush = true;
  if (base::Error err = file_->w->WriteRecord(base::AsBytes(record)).err) {
    sink_.CountDrops(1, base::Sprintf("Writing %s failed (%v)", file_->f->name(), err));
    if (file_->w->FinalError()) {
      base::log::Errorf("recordio.Write: %v", err);
      (void)Close();
      Open();
    } else {
      Stall("recordio.Write", err);
    }
    return;
  }
  if (file_->w->ApproximateSize() > file_->maxFileSize) (void)Sync();
}

base::Error FileWriter::Sync() {
  base::Error err = Flush();
  if (err ? bool(file_->w->FinalError()) : file_->w->ApproximateSize() > file_->maxFileSize) {
    (void)Close();
    Open();
  }
  return err;
}

base::Error FileWriter::Flush(std::string_view what) {
  if (!file_->needsFlush) return {};
  if (base::Error err = file_->w->Flush()) {
    Stall(what, err);
    return base::Errorf("%d trace records are not in %s yet: %w", file_->w->HeldRecords(), file_->f->name(), err);
  }
  if (stalled_) {
    sink_.NameDrops();
    base::log::Infof("%s takes trace records again", file_->f->name());
    stalled_ = {};
    retry_at_.reset();
  }
  if (base::Error err = file_->f->file().Sync()) {
    base::log::Errorf("os.File.Sync: %v", err);
    return base::Errorf("syncing %s: %w", file_->f->name(), err);
  }
  file_->needsFlush = false;
  return {};
}

base::Error FileWriter::Close() {
  if (!file_) return {};
  // A writer that failed for good has nothing more to give the file.
  base::Error err = file_->w->FinalError();
  if (!err) err = Flush();
  if (err) {
    if (const std::int64_t lost = file_->w->HeldRecords(); lost > 0) {
      sink_.CountDrops(lost, base::Sprintf("Closing %s before it took them (%v)", file_->f->name(), err));
    }
    CutToWholeChunks(*file_);
  }
  file_.reset();
  stalled_ = {};
  retry_at_.reset();
  return err;
}

void FileWriter::Stall(std::string_view what, const base::Error& err) {
  if (!stalled_) base::log::Errorf("%s: %v", what, err);
  stalled_ = err;
  retry_at_ = sink_.clock()->Monotonic() + kStalledRetry;
}

void FileWriter::CutToWholeChunks(const LogFile& file) {
  base::Error err;
  if (const auto info = file.f->file().Info(); !info) {
    err = info.error();
  } else if (auto cut = recordio::CutToWholeChunks(file.f->file(), static_cast<std::int64_t>(info->size)); !cut) {
    err = cut.error();
  }
  if (err) base::log::Errorf("Failed cutting %s back to its last whole chunk: %v", file.f->name(), err);
}

}  // namespace debug::tracesink
