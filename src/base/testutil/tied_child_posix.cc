/*
 * Forks and execs a program whose life the kernel ties to the starting thread. StartTiedChild
 * prepares what needs allocation (program path, arguments, environment) before the fork, because
 * Child may allocate nothing after it. A close-on-exec pipe carries the outcome back: a failed
 * step in Child writes its errno there, while a successful exec closes the write end and the
 * parent reads end of file. StartTiedChild thus returns once the program runs or the child has
 * ended.
 */
#include "base/testutil/tied_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/format.h"

extern char** environ;

namespace base::testutil {
namespace {

// The program file for `name`: itself when it holds a slash, else the first executable of that
// name on PATH.
base::Result<std::string> Locate(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // A shell takes an empty PATH entry as the current directory; here "/a::/b" searches /a and /b
    // alone.
    if (dir.empty()) continue;
    const std::string candidate = (std::filesystem::path(dir) / name).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return base::Fail(base::Errorf("%s: not found on PATH", name));
}

// The pointers lead into `strings`, which must outlive them unchanged; execve needs the closing
// null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Between fork and exec only async-signal-safe calls: the child reports a failure as its errno
// on `report` and ends.
[[noreturn]] void ReportAndExit(int report) {
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

[[noreturn]] void Child(pid_t parent, int report, const char* program, char* const* argv, char* const* envp,
                        const ChildOptions& options) {
  auto fail = [report] { ReportAndExit(report); };
  // A fork clears this setting, so the child has to make it itself; an exec of an ordinary program
  // keeps it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent may have ended before the tie: then nothing would ever kill this child.
  if (::getppid() != parent) ::_exit(127);
  if (options.own_group && ::setpgid(0, 0) != 0) fail();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // An ignored signal stays ignored across exec, so each is reset; SIGKILL and SIGSTOP cannot be
  // changed.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  // The blocked mask also survives exec.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const ChildFd& action : options.fds) {
    switch (action.kind) {
      case ChildFd::kDup:
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
        // cleared directly.
        if (action.source == action.fd) {
          if (::fcntl(action.fd, F_SETFD, 0) != 0) fail();
        } else if (::dup2(action.source, action.fd) < 0) {
          fail();
        }
        break;
      case ChildFd::kOpen: {
        const int fd = ::open(action.path.c_str(), action.flags, 0600);
        if (fd < 0) fail();
        // open gives the lowest free descriptor, which may already be the wanted one; closing it
        // then would undo the action.
        if (fd != action.fd) {
          if (::dup2(fd, action.fd) < 0) fail();
          ::close(fd);
        }
        break;
      }
      case ChildFd::kClose:
        ::close(action.fd);
        break;
    }
  }
  ::execve(program, argv, envp);
  // Reached only when execve failed, with its errno still set.
  ReportAndExit(report);
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    // Whole names are compared: the setting A=1 replaces A=0 but leaves AB=2.
    for (const std::string& setting : settings) replaced = replaced || name_of(*e) == name_of(setting);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

base::Result<pid_t> StartTiedChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return base::Fail(base::Error("start: empty command"));
  auto program = Locate(argv[0]);
  if (!program) return base::Fail(base::Errorf("start %s: %v", argv[0], program.error()));
  std::vector<std::string> args = argv;
  std::vector<std::string> env = options.env;
  if (env.empty()) {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::vector<char*> argp = Pointers(args), envp = Pointers(env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("start %s: pipe: %v", argv[0], base::MakeSystemError(errno)));
  }
  // A report descriptor among the child's targets would be overwritten before it reports.
  for (const ChildFd& action : options.fds) {
    if (action.fd == report[1]) {
      // Takes the lowest free descriptor from 64 up, out of the way of low targets such as 0 to 2.
      const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 64);
      if (moved >= 0) {
        ::close(report[1]);
        report[1] = moved;
      }
      break;
    }
  }
  // Taken before the fork, so the child can tell by getppid whether it has been given a new
  // parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) Child(parent, report[1], program->c_str(), argp.data(), envp.data(), options);
  ::close(report[1]);
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    return base::Fail(base::Errorf("start %s: fork: %v", argv[0], base::MakeSystemError(e)));
  }
  int child_errno = 0;
  ssize_t n;
  // End of file can come only because the parent has closed its own write end above.
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // An errno arrived, so the program never ran; the child is reaped here because the caller gets
  // no pid.
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return base::Fail(base::Errorf("start %s: %v", argv[0], base::MakeSystemError(child_errno)));
  }
  return pid;
}

}  // namespace base::testutil
