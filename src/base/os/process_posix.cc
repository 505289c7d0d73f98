// The POSIX children: posix_spawn into a process group of its own, poll over the pipes.
#include "base/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/pipe_write.h"

extern char** environ;

namespace base::os {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes the listed descriptors when it goes out of scope, unless released.
struct FdGuard {
  std::vector<int*> fds;
  ~FdGuard() {
    for (int* fd : fds) CloseFd(*fd);
  }
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path to execute for `program`: itself when it names a path, else the first executable
// file of that name in this process's PATH.
base::Result<std::string> LookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.append(dir).append("/").append(program);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return base::Fail(base::Errorf("exec: %q: executable file not found in $PATH", program));
}

// Starts the command in a new process group with the given descriptors as its standard input,
// output and error (-1 for error: this process's own).
base::Result<pid_t> Spawn(const Command& cmd, int in, int out, int err) {
  if (cmd.argv.empty()) return base::Fail(base::Error("process: empty command"));
  auto path = LookPath(cmd.argv[0]);
  if (!path) return base::Fail(path.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and no blocked signals, whatever this
  // process ignores or blocks (SIGPIPE above all).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = cmd.argv, env = cmd.env;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::Errorf("exec %q: %w", *path, base::MakeSystemError(rc)));
  return pid;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

base::Error ExitError(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? base::Error() : base::Errorf("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (WCOREDUMP(status)) name += " (core dumped)";
    return base::Errorf("signal: %s", name);
  }
  return base::Errorf("wait status %d", status);
}

// Waits until `pid` has ended without reaping it, so its id stays taken until Reap.
base::Error AwaitExit(pid_t pid) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return base::Errorf("wait: %v", base::MakeSystemError(errno));
  }
  return base::Error();
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads once, at most `size` bytes, keeping what fits under `cap`; closes `fd` at its end or on
// an error. Returns the bytes read (0 when closed).
std::size_t Collect(int& fd, std::string& into, bool& truncated, std::size_t cap, std::size_t size = 65536) {
  char buf[65536];
  ssize_t n;
  do {
    n = ::read(fd, buf, std::min(size, sizeof buf));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    CloseFd(fd);
    return 0;
  }
  const std::size_t room = into.size() < cap ? cap - into.size() : 0;
  into.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) > room) truncated = true;
  return static_cast<std::size_t>(n);
}

// Takes in what the pipe holds now and closes it: a writer that goes on does not keep it open.
void Drain(int& fd, std::string& into, bool& truncated, std::size_t cap) {
  if (fd < 0) return;
  int held = 0;
  if (::ioctl(fd, FIONREAD, &held) != 0) held = 0;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (std::size_t left = static_cast<std::size_t>(std::max(held, 0)); left > 0 && fd >= 0;) {
    const std::size_t n = Collect(fd, into, truncated, cap, left);
    left -= std::min(n, left);
  }
  CloseFd(fd);
}

}  // namespace

base::Result<ProcessOutput> RunProcess(const base::ContextPtr& ctx, const Command& cmd) {
  if (auto err = ctx->Err()) return base::Fail(err);
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1}, wake[2] = {-1, -1}, exited[2] = {-1, -1};
  FdGuard guard{{&out[0], &out[1], &err[0], &err[1], &in[0], &in[1], &wake[0], &wake[1], &exited[0], &exited[1]}};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(wake, O_CLOEXEC) != 0 ||
      ::pipe2(exited, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("process: pipe: %v", base::MakeSystemError(errno)));
  }
  if (cmd.stdin_data.empty()) {
    in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in[0] < 0) return base::Fail(base::Errorf("process: open /dev/null: %v", base::MakeSystemError(errno)));
  } else if (::pipe2(in, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("process: pipe: %v", base::MakeSystemError(errno)));
  }
  auto pid = Spawn(cmd, in[0], out[1], err[1]);
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (!pid) return base::Fail(pid.error());
  if (in[1] >= 0) ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);

  // The watcher kills the child's group when the caller's context ends first. `done` (under
  // `mu`) is set once the child has ended and before it is reaped, so the group is never
  // signalled after its id may have been reused.
  std::mutex mu;
  bool done = false, killed = false;
  auto [watch_ctx, stop_watch] = base::WithCancel(ctx);
  const int wake_w = wake[1];
  std::thread watcher([&, watch_ctx = watch_ctx] {
    (void)watch_ctx->WaitDone();
    std::lock_guard<std::mutex> lock(mu);
    if (!done && ctx->Err()) {
      ::kill(-*pid, SIGKILL);
      killed = true;
      const char x = 'x';
      (void)!::write(wake_w, &x, 1);
    }
  });

  // The exit watcher says when the child has ended (without reaping it), so that a descendant
  // still holding its output cannot hold up the answer.
  base::Error wait_err;
  const int exited_w = exited[1];
  std::thread exit_watcher([&] {
    wait_err = AwaitExit(*pid);
    const char x = 'x';
    (void)!::write(exited_w, &x, 1);
  });

  ProcessOutput result;
  std::size_t written = 0;
  bool woken = false, ended = false;
  while ((out[0] >= 0 || err[0] >= 0) && !woken && !ended) {
    pollfd fds[5];
    int n = 0;
    const int i_out = out[0] >= 0 ? n : -1;
    if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
    const int i_err = err[0] >= 0 ? n : -1;
    if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
    const int i_in = in[1] >= 0 ? n : -1;
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    const int i_wake = n;
    fds[n++] = {wake[0], POLLIN, 0};
    const int i_exited = n;
    fds[n++] = {exited[0], POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[i_wake].revents) woken = true;
    if (fds[i_exited].revents) ended = true;
    if (i_out >= 0 && fds[i_out].revents) Collect(out[0], result.stdout_data, result.stdout_truncated, cmd.max_output);
    if (i_err >= 0 && fds[i_err].revents) Collect(err[0], result.stderr_data, result.stderr_truncated, cmd.max_output);
    if (i_in >= 0 && fds[i_in].revents) {
      const ssize_t w = base::WriteNoSigpipe(in[1], cmd.stdin_data.data() + written, cmd.stdin_data.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // Done, or the child closed its input (it need not read it all).
      if (written == cmd.stdin_data.size() || (w < 0 && errno != EAGAIN)) CloseFd(in[1]);
    }
  }
  if (ended) {
    // What the child wrote before it ended is in the pipes by now.
    Drain(out[0], result.stdout_data, result.stdout_truncated, cmd.max_output);
    Drain(err[0], result.stderr_data, result.stderr_truncated, cmd.max_output);
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);

  exit_watcher.join();
  // Whatever the child left running in its group ends with it; its id stays taken until the
  // child is reaped below, so the signal reaches no other group.
  if (!wait_err) ::kill(-*pid, SIGKILL);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  stop_watch();
  watcher.join();
  const int status = wait_err ? 0 : Reap(*pid);
  if (killed) return base::Fail(ctx->Err());
  if (wait_err) return base::Fail(wait_err);
  result.exit_code = ExitCode(status);
  result.exit_error = ExitError(status);
  return result;
}

// ---- DuplexChild ----

struct DuplexChild::State {
  pid_t pid = -1;
  int in_fd = -1;   // the child's standard input
  int out_fd = -1;  // the child's standard output
  bool closed = false;
  std::mutex mu;               // guards status, so Kill never signals a reaped child's id
  std::optional<int> status;  // the wait status, set once reaped
};

DuplexChild::DuplexChild(std::unique_ptr<State> state) : s_(std::move(state)) {}

base::Result<std::unique_ptr<DuplexChild>> DuplexChild::Start(const Command& cmd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  FdGuard guard{{&in[0], &in[1], &out[0], &out[1]}};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("process: pipe: %v", base::MakeSystemError(errno)));
  }
  auto pid = Spawn(cmd, in[0], out[1], -1);
  if (!pid) return base::Fail(pid.error());
  auto state = std::make_unique<State>();
  state->pid = *pid;
  state->in_fd = in[1];
  state->out_fd = out[0];
  in[1] = out[0] = -1;
  return std::unique_ptr<DuplexChild>(new DuplexChild(std::move(state)));
}

DuplexChild::~DuplexChild() {
  if (!s_->closed) (void)Close();
  bool reaped;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    reaped = s_->status.has_value();
    if (!reaped) ::kill(-s_->pid, SIGKILL);
  }
  if (!reaped) (void)Wait();
}

std::int64_t DuplexChild::pid() const { return s_->pid; }

base::Result<std::size_t> DuplexChild::Read(char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(s_->out_fd, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Fail(base::Errorf("read |0: %v", base::MakeSystemError(errno)));
  return static_cast<std::size_t>(n);
}

base::Error DuplexChild::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = base::WriteNoSigpipe(s_->in_fd, data.data(), data.size());
    if (n < 0) return base::Errorf("write |1: %v", base::MakeSystemError(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Error();
}

base::Error DuplexChild::Close() {
  if (s_->closed) return base::Errorf("close |0: %w", kErrAlreadyClosed);
  s_->closed = true;
  base::Error first;
  if (::close(s_->in_fd) != 0) first = base::Errorf("close |1: %v", base::MakeSystemError(errno));
  if (::close(s_->out_fd) != 0 && !first) first = base::Errorf("close |0: %v", base::MakeSystemError(errno));
  s_->in_fd = s_->out_fd = -1;
  return first;
}

base::Error DuplexChild::Kill() {
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->status) return base::Error("os: process already finished");
  if (::kill(-s_->pid, SIGKILL) != 0) return base::Errorf("kill: %v", base::MakeSystemError(errno));
  return base::Error();
}

base::Result<int> DuplexChild::Wait() {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->status) return ExitCode(*s_->status);
  }
  if (auto err = AwaitExit(s_->pid)) return base::Fail(err);
  std::lock_guard<std::mutex> lock(s_->mu);
  if (!s_->status) s_->status = Reap(s_->pid);
  return ExitCode(*s_->status);
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace base::os
