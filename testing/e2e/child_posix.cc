/*
 * Runs a child in its own process group over pipes and collects what it writes. Start feeds the
 * input, then hands the output pipes and a pidfd to a reader thread, which appends under mu_ and
 * wakes AwaitLine and Wait. The child stays unreaped until that thread has ended, so the group id
 * the reader kills cannot have passed to other processes. Wait reaps through ReapEnded, a timeout
 * or the destructor through KillGroupAndReap, and reaped_ keeps this from happening twice.
 */
#include "testing/e2e/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/pipe_write.h"
#include "base/testutil/tied_child.h"

namespace e2e {
namespace {

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

base::Result<std::unique_ptr<Child>> Child::Start(const std::vector<std::string>& argv,
                                                  std::string_view input, Output output) {
  if (argv.empty()) return base::Fail(base::Error("start: empty command"));
  // A child that ends before reading its input must not end this process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // -1 marks an end that was not opened, so CloseAll can take all six after a partial failure.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    base::Error e = base::MakeSystemError(errno);
    CloseAll({in[0], in[1], out[0], out[1], err[0], err[1]});
    return base::Fail(base::Errorf("start %s: pipe: %v", argv[0], e));
  }
  using base::testutil::ChildFd;
  base::testutil::ChildOptions options{.fds = {ChildFd::Dup(in[0], 0)}, .own_group = true};
  switch (output) {
    case Output::kPipe:
      options.fds.push_back(ChildFd::Dup(out[1], 1));
      break;
    case Output::kDevFull:
      options.fds.push_back(ChildFd::Open(1, "/dev/full", O_WRONLY));
      break;
    case Output::kClosed:
      options.fds.push_back(ChildFd::Close(1));
      break;
  }
  options.fds.push_back(ChildFd::Dup(err[1], 2));
  auto started = base::testutil::StartTiedChild(argv, options);
  // Our copies of the child's ends must go: while out[1] or err[1] stays open here, the reader
  // sees no end of file and drained_ is never set.
  CloseAll({in[0], out[1], err[1]});
  if (!started) {
    CloseAll({in[1], out[0], err[0]});
    return base::Fail(started.error());
  }
  const pid_t pid = *started;

  std::unique_ptr<Child> child(new Child());
  child->program_ = argv[0];
  child->pid_ = pid;
  child->out_fd_ = out[0];
  child->err_fd_ = err[0];
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // From here the destructor kills and reaps the child and closes its output pipes; in[1] alone is
  // not owned by it.
  if (child->pidfd_ < 0) {
    ::close(in[1]);
    return base::Fail(base::Errorf("start %s: pidfd_open: %v", argv[0], base::MakeSystemError(errno)));
  }
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = base::WriteNoSigpipe(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;  // the child closed its input: it reads no more
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  // Started last, so the thread sees the fields set above without a lock; the destructor joins it
  // before the Child goes.
  child->reader_ = std::thread([c = child.get()] { c->Read(); });
  return child;
}

void Child::Read() {
  pollfd fds[] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  std::string* sinks[] = {&out_, &err_};
  // poll skips negative descriptors, so each source is retired by setting its entry to -1.
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not POLLIN alone: a closed pipe may report just a hangup, and the
      // read of 0 bytes then retires it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        std::lock_guard lock(mu_);
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
      changed_.notify_all();
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // The child has ended (it is not reaped yet, so its group id is still its own): end what
      // it left behind, which may hold the pipes open.
      ::kill(-pid_, SIGKILL);
      // An ended child's pidfd stays readable, so polling it further would spin.
      fds[2].fd = -1;
      std::lock_guard lock(mu_);
      exited_ = true;
      changed_.notify_all();
    }
  }
  // Keeps the destructor from closing these numbers again, when they may belong to other files.
  out_fd_ = err_fd_ = -1;
  std::lock_guard lock(mu_);
  drained_ = true;
  changed_.notify_all();
}

void Child::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

void Child::KillGroupAndReap() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  // Joined after the kill, which lets the pipes reach their end, and before waitpid, which frees
  // the process id.
  if (reader_.joinable()) reader_.join();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void Child::ReapEnded(Outcome& outcome) {
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // "exit 3" gives status 3 and signal 0; an end by SIGTERM gives status -1 and signal 15.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  outcome.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

Child::~Child() {
  KillGroupAndReap();
  CloseAll({pidfd_, out_fd_, err_fd_});
}

}  // namespace e2e
