// The watcher over Linux's inotify: one inotify descriptor, and an eventfd that stops the reader
// thread's poll.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format.h"
#include "host/fswatch/fswatch.h"
#include "host/fswatch/queue.h"

namespace host::fswatch {
namespace {

// IN_IGNORED and IN_Q_OVERFLOW are not requested here because the kernel sends them unasked;
// Dispatch handles both.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;

// Several kernel bits fold into one Op: a file moved into a watched folder (IN_MOVED_TO) reads as
// kCreate. A mask with none of these bits, such as IN_IGNORED alone, gives 0, which Dispatch takes
// as nothing to report.
std::uint32_t OpOf(std::uint32_t mask) {
  std::uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= kCreate;
  if (mask & IN_MODIFY) op |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= kRename;
  if (mask & IN_ATTRIB) op |= kChmod;
  return op;
}

base::Error SystemCallError(const char* call, const std::string& path, int errno_value) {
  return base::Errorf("fswatch: %s %s: %v", call, path, base::MakeSystemError(errno_value));
}

class InotifyWatcher final : public Watcher {
 public:
  // Takes ownership of both descriptors; Close closes them.
  InotifyWatcher(int inotify_fd, int stop_fd) : fd_(inotify_fd), stop_fd_(stop_fd) {}
  ~InotifyWatcher() override { Close(); }

  base::Error Add(const std::string& path) override {
    std::lock_guard lock(mu_);
    // After Close the descriptor numbers may belong to something else in the process, so fd_ must
    // not be used past this point.
    if (closed_) return base::Error("fswatch: watcher closed");
    const int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) return SystemCallError("inotify_add_watch", path, errno);
    // inotify returns the same descriptor for a file it already watches, so adding an unchanged
    // path again lands here with equal values and changes nothing.
    auto [it, inserted] = wds_.try_emplace(path, wd);
    if (!inserted && it->second != wd) {
      // The path now names another file; the old file's watch no longer belongs to it.
      inotify_rm_watch(fd_, it->second);
      // Events of the old descriptor still waiting to be read now find no entry, and Dispatch
      // drops them.
      paths_.erase(it->second);
      it->second = wd;
    }
    paths_[wd] = path;
    // A new thread that gets an event at once waits in Dispatch for mu_ until Add returns.
    if (!reader_.joinable()) reader_ = std::thread([this] { ReadLoop(); });
    return {};
  }

  base::Error Remove(const std::string& path) override {
    std::lock_guard lock(mu_);
    auto it = wds_.find(path);
    if (it == wds_.end()) return base::Errorf("fswatch: can't remove non-existent watch: %s", path);
    inotify_rm_watch(fd_, it->second);  // fails only when the watch already ended
    paths_.erase(it->second);
    wds_.erase(it);
    return {};
  }

  Queue& queue() override { return queue_; }

  void Close() override {
    std::thread reader;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      // The thread is moved out so that the join below runs without mu_: Dispatch takes that
      // mutex, and joining while holding it could deadlock.
      reader = std::move(reader_);
      paths_.clear();
      wds_.clear();
    }
    // Nothing reads the eventfd, so once written it stays readable and the reader sees it even if
    // it was not in poll at that moment.
    const std::uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) {
      // An eventfd write fails only when its counter would overflow; the reader is awake then.
    }
    if (reader.joinable()) reader.join();
    // The reader polls both descriptors, so they may be closed only after it has been joined; the
    // queue closes last, when no more pushes can come from it.
    close(fd_);
    close(stop_fd_);
    queue_.Close();
  }

 private:
  void ReadLoop() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        queue_.Push(SystemCallError("poll", "inotify", errno));
        return;
      }
      // The stop is checked before the read, so notifications still pending at Close are left
      // unread.
      if (fds[1].revents != 0) return;
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        queue_.Push(SystemCallError("read", "inotify", errno));
        return;
      }
      // Records vary in length: a 16-byte header, then ev.len bytes of name. With n = 48, a record
      // without a name moves `at` from 0 to 16, one with len 16 moves it to 48, and the loop ends.
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event ev;
        std::memcpy(&ev, buffer.data() + at, sizeof ev);
        const char* child = buffer.data() + at + sizeof ev;
        // The name is padded with zero bytes up to ev.len, so its real length has to be measured.
        Dispatch(ev, ev.len > 0 ? std::string_view(child, strnlen(child, ev.len)) : std::string_view());
        at += static_cast<ssize_t>(sizeof ev + ev.len);
      }
    }
  }

  void Dispatch(const inotify_event& ev, std::string_view child) {
    // An overflow belongs to no watch, so it is handled before the lookup; the reader carries on
    // afterwards.
    if (ev.mask & IN_Q_OVERFLOW) {
      queue_.Push(base::Error("fswatch: queue or buffer overflow"));
      return;
    }
    std::string name;
    {
      std::lock_guard lock(mu_);
      auto it = paths_.find(ev.wd);
      if (it == paths_.end()) return;  // a watch already removed
      name = it->second;
      // For a removed file IN_DELETE_SELF ends the watch here and still yields REMOVE below; the
      // IN_IGNORED that follows finds no entry and is dropped. A moved file would otherwise stay
      // watched under its new name.
      if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The file left its path: its watch ends, and Add of the path watches what comes next.
        if (!(ev.mask & IN_IGNORED)) inotify_rm_watch(fd_, ev.wd);
        paths_.erase(it);
        auto path = wds_.find(name);
        // Only a mapping that still points at this descriptor goes, so a newer watch of the same
        // path would survive.
        if (path != wds_.end() && path->second == ev.wd) wds_.erase(path);
      }
    }
    const std::uint32_t op = OpOf(ev.mask);
    if (op == 0) return;
    // A child name comes only with a watched folder: "a" inside "dir" is reported as "dir/a".
    if (!child.empty()) name += "/" + std::string(child);
    queue_.Push(Event{std::move(name), op});
  }

  std::mutex mu_;
  const int fd_;
  const int stop_fd_;
  bool closed_ = false;               // guarded by mu_
  std::map<int, std::string> paths_;  // watch descriptor -> path; guarded by mu_
  std::map<std::string, int> wds_;    // path -> watch descriptor; guarded by mu_
  std::thread reader_;                // started by the first Add; guarded by mu_
  Queue queue_;
};

}  // namespace

base::Result<std::unique_ptr<Watcher>> New() {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("fswatch: inotify_init1: %v", base::MakeSystemError(errno)));
  const int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    // close may overwrite errno, so the cause is saved first.
    const int err = errno;
    close(fd);
    return base::Fail(base::Errorf("fswatch: eventfd: %v", base::MakeSystemError(err)));
  }
  return std::unique_ptr<Watcher>(std::make_unique<InotifyWatcher>(fd, stop_fd));
}

}  // namespace host::fswatch
