// The file sink: after start-up, writes each entry into the log file of its severity and of
// every lower severity (an ERROR line lands in the ERROR, WARNING and INFO files), and flushes
// them from a background task every 30 seconds or when an entry above `logbuflevel` asks.
//
// Emit and Flush may be called from any thread; the sink serialises its own work.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/log/log_file.h"
#include "base/log/sink.h"

namespace base::log {

class FileSink final : public TextSink {
 public:
  // `dir` empty: the log directories. Limits come from the settings when Emit needs a file.
  explicit FileSink(std::shared_ptr<const Clock> clock = RealClock(), std::string dir = {});
  ~FileSink() override;

  bool Enabled(const Meta& meta) override;
  Written Emit(const Meta& meta, std::string_view line) override;
  // Flushes the files of `from` and every higher severity, then commits them to storage.
  base::Error Flush(Severity from = Severity::kInfo);

  // Starts the flush task: flushes from a requested severity at once, and all files every 30
  // seconds of the monotonic clock. It stops when the sink is destroyed.
  void StartFlushTask();
  // Called by the flush task after each of its flushes, with the severity it flushes from
  // (INFO for a tick), so a test can see and hold the task. REQUIRES: before StartFlushTask.
  void SetFlushObserverForTest(std::function<void(Severity)> observer) { observer_ = std::move(observer); }

 private:
  std::shared_ptr<const Clock> clock_;
  std::string dir_;
  std::mutex mu_;  // guards files_ and every write, flush and creation
  std::array<std::unique_ptr<SyncBuffer>, kNumSeverities> files_;

  std::mutex request_mu_;  // guards pending_
  std::condition_variable request_cv_;
  int pending_ = -1;  // a requested flush severity; -1 for none; a second request is dropped
  std::function<void(Severity)> observer_;  // read by the task only
  std::jthread task_;
};

}  // namespace base::log
