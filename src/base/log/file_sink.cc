/*
 * Keeps one buffered writer per severity and makes writers when an entry first needs them. Emit
 * writes under mu_ and may leave a flush request in pending_; the background task takes that
 * request, or a tick, and calls Flush. Flush empties the buffers under mu_ but syncs after
 * releasing it, so Emit need not wait on mu_ for storage.
 */
#include "base/log/file_sink.h"

#include <vector>

#include "base/log/settings.h"
#include "base/registry/registry.h"

namespace base::log {

FileSink::FileSink(std::shared_ptr<const Clock> clock, std::string dir)
    : clock_(std::move(clock)), dir_(std::move(dir)) {}

FileSink::~FileSink() {
  if (task_.joinable()) {
    task_.request_stop();
    request_cv_.notify_all();
    task_.join();
  }
}

bool FileSink::Enabled(const Meta&) {
  if (!halvane::registry::Initialized()) return false;
  const Settings& s = TheSettings();
  return !s.disable_log_to_disk.Load() && !s.logtostderr.Load();
}

Written FileSink::Emit(const Meta& meta, std::string_view line) {
  const int sev = static_cast<int>(meta.severity);
  if (sev < 0 || sev >= kNumSeverities) return {0, base::Error("log: invalid severity")};
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!files_[sev]) {
      const TimePoint now = clock_->Now();
      // Filled from INFO upwards, stopping at a failure, so a writer at `sev` implies one at each
      // lower severity. The write loop below relies on that.
      for (int s = 0; s <= sev; ++s) {
        if (files_[s]) continue;
        auto buffer = std::make_unique<SyncBuffer>(static_cast<Severity>(s), clock_,
                                                   TheSettings().max_log_bytes.load(), dir_);
        if (base::Error err = buffer->Rotate(now)) return {0, err};
        files_[s] = std::move(buffer);
      }
    }
    base::Error first;
    for (int s = sev; s >= 0; --s) {
      base::Error err = files_[s]->Write(line);
      if (!first) first = err;
    }
    if (sev > TheSettings().logbuflevel.Load()) {
      std::lock_guard<std::mutex> r(request_mu_);
      // A waiting request stays as it is: a pending WARNING flush already covers a later ERROR.
      if (pending_ < 0) pending_ = sev;
    }
    request_cv_.notify_all();
    return {line.size(), first};
  }
}

base::Error FileSink::Flush(Severity from) {
  std::vector<SyncBuffer*> flushed;
  base::Error first;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (int s = kNumSeverities - 1; s >= static_cast<int>(from); --s) {
      if (!files_[s]) continue;
      base::Error err = files_[s]->Flush();
      if (!first) first = err;
      flushed.push_back(files_[s].get());
    }
  }
  // Writers are never removed once made, so they outlive the lock.
  for (SyncBuffer* b : flushed) {
    base::Error err = b->Sync();
    if (!first) first = err;
  }
  return first;
}

void FileSink::StartFlushTask() {
  task_ = std::jthread([this](std::stop_token stop) {
    constexpr std::chrono::seconds kTick(30);
    MonoTime next_tick = clock_->Monotonic() + kTick;
    while (!stop.stop_requested()) {
      int requested = -1;
      {
        // Released before Flush runs: Emit takes mu_ and then request_mu_, so calling Flush with
        // this lock held would reverse the order and could deadlock.
        std::unique_lock<std::mutex> l(request_mu_);
        clock_->WaitUntilMonotonic(l, request_cv_, next_tick,
                                   [&] { return pending_ >= 0 || stop.stop_requested(); });
        if (stop.stop_requested()) return;
        requested = pending_;
        // Cleared before the flush, so an entry written during it can ask for another.
        pending_ = -1;
      }
      if (requested >= 0) {
        (void)Flush(static_cast<Severity>(requested));
        if (observer_) observer_(static_cast<Severity>(requested));
      } else {
        (void)Flush(Severity::kInfo);
        if (observer_) observer_(Severity::kInfo);
        // Only a tick moves the deadline; a requested flush leaves it alone.
        next_tick = clock_->Monotonic() + kTick;
      }
    }
  });
}

}  // namespace base::log
