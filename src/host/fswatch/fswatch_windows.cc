// The watcher on Windows, which has no inotify: a poller that looks at every watched file each
// kPollInterval through the file's own information (its volume and file index, size, last write
// time and attributes) and reports what changed, so that a watch keeps inotify's meaning: it
// belongs to the file, and ends when the file is removed or replaced. Folder notifications
// (ReadDirectoryChangesW) name paths, not files, and cannot tell a replaced file from a written
// one. The machine-locality client, the watcher's user, acts on a change only at its next
// 5-second tick, so a poll each second delays nothing it does.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/os/win32.h"
#include "host/fswatch/fswatch.h"
#include "host/fswatch/queue.h"

namespace host::fswatch {
namespace {

constexpr std::chrono::milliseconds kPollInterval{1000};

// What the poller compares of a file.
struct Look {
  DWORD volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  DWORD attributes = 0;

  bool SameFile(const Look& o) const { return volume == o.volume && index == o.index; }
};

std::uint64_t Join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

base::Result<Look> LookAt(const std::string& path) {
  HANDLE file = ::CreateFileW(base::os::win32::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return base::Fail(base::os::win32::LastWin32Error());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(file, &info);
  const base::Error err = ok ? base::Error() : base::os::win32::LastWin32Error();
  ::CloseHandle(file);
  if (!ok) return base::Fail(err);
  // Every write sets the archive bit; it is no change of mode.
  return Look{info.dwVolumeSerialNumber, Join(info.nFileIndexHigh, info.nFileIndexLow),
              Join(info.nFileSizeHigh, info.nFileSizeLow),
              Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
              info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_ARCHIVE}};
}

// What happened between two looks at a watched path; `now` empty: it names no file any more.
std::uint32_t OpBetween(const Look& before, const std::optional<Look>& now) {
  if (!now || !now->SameFile(before)) return kRemove;
  std::uint32_t op = 0;
  if (now->size != before.size || now->write_time != before.write_time) op |= kWrite;
  if (now->attributes != before.attributes) op |= kChmod;
  return op;
}

class PollingWatcher final : public Watcher {
 public:
  ~PollingWatcher() override { Close(); }

  base::Error Add(const std::string& path) override {
    std::lock_guard lock(mu_);
    if (closed_) return base::Error("fswatch: watcher closed");
    auto look = LookAt(path);
    if (!look) return base::Errorf("fswatch: watch %s: %v", path, look.error());
    watched_[path] = *look;
    if (!poller_.joinable()) poller_ = std::thread([this] { PollLoop(); });
    return {};
  }

  base::Error Remove(const std::string& path) override {
    std::lock_guard lock(mu_);
    if (watched_.erase(path) == 0) return base::Errorf("fswatch: can't remove non-existent watch: %s", path);
    return {};
  }

  Queue& queue() override { return queue_; }

  void Close() override {
    std::thread poller;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      poller = std::move(poller_);
      watched_.clear();
    }
    wake_.notify_all();
    if (poller.joinable()) poller.join();
    queue_.Close();
  }

 private:
  void PollLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (wake_.wait_for(lock, kPollInterval, [this] { return closed_; })) return;
      const std::map<std::string, Look> before = watched_;
      lock.unlock();
      std::vector<std::pair<std::string, std::optional<Look>>> now;
      for (const auto& [path, look] : before) {
        auto seen = LookAt(path);
        now.emplace_back(path, seen ? std::optional<Look>(*seen) : std::nullopt);
      }
      lock.lock();
      std::vector<Event> events;
      for (const auto& [path, seen] : now) {
        const Look& old = before.at(path);
        auto it = watched_.find(path);
        // Removed or added again meanwhile: the new watch starts from its own look.
        if (it == watched_.end() || !it->second.SameFile(old) || it->second.write_time != old.write_time ||
            it->second.attributes != old.attributes || it->second.size != old.size) {
          continue;
        }
        const std::uint32_t op = OpBetween(old, seen);
        if (op == 0) continue;
        if (op & kRemove) {
          watched_.erase(it);  // the file left its path: its watch ends
        } else {
          it->second = *seen;
        }
        events.push_back(Event{path, op});
      }
      for (Event& event : events) queue_.Push(std::move(event));
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;         // tells the poller that the watcher closed
  bool closed_ = false;                  // guarded by mu_
  std::map<std::string, Look> watched_;  // path -> its last look; guarded by mu_
  std::thread poller_;                   // started by the first Add; guarded by mu_
  Queue queue_;
};

}  // namespace

base::Result<std::unique_ptr<Watcher>> New() { return std::unique_ptr<Watcher>(std::make_unique<PollingWatcher>()); }

}  // namespace host::fswatch
