// The ferrovault-attest binary on a pseudo-terminal, as in a customer's console window, for the
// end-to-end runs: the test holds the terminal's other side, reads what the tool shows, types on
// it and sees where the tool waits. Test code, compiled into the tests that include it; Linux
// only (pseudo-terminals, /proc).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/testutil/tied_child.h"
#include "testing/e2e/child.h"

namespace e2e {

// How often the waits below look again at a process they wait for.
inline constexpr std::chrono::milliseconds kTerminalPollStep{10};

// The tool on a pseudo-terminal that is its controlling terminal, with SIGHUP ignored as under
// nohup: standard input and output on the terminal, standard error on a pipe. The test holds the
// terminal's other side: it reads what the tool shows and types on it.
class TerminalTool {
 public:
  // With `hold_output`, Ctrl-S is typed on the terminal before the tool starts: its writes to the
  // terminal wait until ReleaseOutput.
  static base::Result<std::unique_ptr<TerminalTool>> Start(const std::vector<std::string>& tool_args,
                                                           bool hold_output = false) {
    std::unique_ptr<TerminalTool> tool(new TerminalTool());
    tool->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tool->master_ < 0 || ::grantpt(tool->master_) != 0 || ::unlockpt(tool->master_) != 0) {
      return base::Fail(base::Errorf("pseudo-terminal: %v", base::MakeSystemError(errno)));
    }
    const int terminal = ::open(::ptsname(tool->master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return base::Fail(base::Errorf("terminal side: %v", base::MakeSystemError(errno)));
    // What the terminal shows is what the tool wrote: no echo of typed keys, no carriage returns.
    termios mode{};
    ::tcgetattr(terminal, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(terminal, TCSANOW, &mode);
    // The terminal's default input mode takes Ctrl-S and Ctrl-Q as flow control (IXON).
    if (hold_output) {
      if (::testing::AssertionResult typed = tool->Type(kStopOutput); !typed) {
        ::close(terminal);
        return base::Fail(base::Error(std::string("Ctrl-S: ") + typed.message()));
      }
    }
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(terminal);
      return base::Fail(base::Errorf("pipe: %v", base::MakeSystemError(errno)));
    }
    tool->err_fd_ = err[0];
    // setsid makes the terminal the controlling one of a new session (in this very process, as it
    // leads no group), and the shell ignores SIGHUP before it becomes the tool.
    std::vector<std::string> argv = {"setsid", "--ctty", "/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
    argv.insert(argv.end(), tool_args.begin(), tool_args.end());
    using base::testutil::ChildFd;
    auto started = base::testutil::StartTiedChild(
        argv, {.fds = {ChildFd::Dup(terminal, 0), ChildFd::Dup(terminal, 1), ChildFd::Dup(err[1], 2)}});
    ::close(terminal);
    ::close(err[1]);
    if (!started) return base::Fail(started.error());
    tool->pid_ = *started;
    return tool;
  }

  ~TerminalTool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    CloseTerminal();
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // Reads the terminal until what the tool showed ends with `text`, the last thing it shows
  // before it waits.
  ::testing::AssertionResult AwaitShown(std::string_view text, std::chrono::seconds limit) {
    return AwaitCondition(limit, [&] { return shown_.ends_with(text); }, base::Sprintf("%q on the terminal", text));
  }

  // Waits until the tool waits for a line: its main thread blocked reading standard input.
  ::testing::AssertionResult AwaitReadingInput(std::chrono::seconds limit) {
    return AwaitCondition(limit, [this] { return ReadingInput(); }, "a read of standard input");
  }

  // Waits until the tool waits to write to the terminal: its main thread blocked writing
  // standard output.
  ::testing::AssertionResult AwaitWritingOutput(std::chrono::seconds limit) {
    return AwaitCondition(limit, [this] { return WritingOutput(); }, "a write to standard output");
  }

  // Whether the tool waits now to write to the terminal.
  bool WritingOutput() const { return InSystemCall(SYS_write, 1); }

  // Keeps reading the terminal for `d`, whatever the tool does meanwhile.
  void Watch(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) Drain(kTerminalPollStep);
  }

  // What the tool has shown on the terminal so far.
  const std::string& shown() const { return shown_; }

  // Types Ctrl-Q: the tool's writes held since Start go through.
  ::testing::AssertionResult ReleaseOutput() { return Type(kStartOutput); }

  // Types `keys` on the terminal.
  ::testing::AssertionResult Type(std::string_view keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      return ::testing::AssertionFailure() << "typing: " << base::MakeSystemError(errno).message();
    }
    return ::testing::AssertionSuccess();
  }

  // Closes the terminal's other side, as closing the console window does.
  void CloseTerminal() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Waits for the tool's end: its status, what it showed and its standard error.
  base::Result<Outcome> Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return base::Fail(base::Errorf("the tool did not end in time; it showed %q and wrote %q", shown_, err_));
      }
      Drain(kTerminalPollStep);
    }
    // Nothing holds the terminal side or the pipe any more: what is left in them is read now.
    while (master_ >= 0 || err_fd_ >= 0) Drain(kTerminalPollStep);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    outcome.out = shown_;
    outcome.err = err_;
    return outcome;
  }

 private:
  TerminalTool() = default;

  bool Ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  bool ReadingInput() const { return InSystemCall(SYS_read, 0); }

  // Blocked in the system call `number` on descriptor `fd`, as /proc shows the main thread's
  // system call.
  bool InSystemCall(long number, int fd) const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long in_call = -1;
    std::string first_argument;
    file >> in_call >> first_argument;
    return file && in_call == number && first_argument == base::Sprintf("0x%x", fd);
  }

  // Reads what is there on the terminal and on standard error, waiting at most `wait`; closes
  // each at its end (the terminal's end is EIO once no process holds its other side).
  void Drain(std::chrono::milliseconds wait) {
    pollfd fds[] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int* owners[] = {&master_, &err_fd_};
    std::string* sinks[] = {&shown_, &err_};
    if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(*owners[i]);
        *owners[i] = -1;
      }
    }
  }

  // Keeps reading until `done` holds; fails when the tool ends first or `limit` passes.
  template <class Done>
  ::testing::AssertionResult AwaitCondition(std::chrono::seconds limit, Done done, std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (Ended()) {
        return ::testing::AssertionFailure()
               << base::Sprintf("the tool ended before %s; it showed %q and wrote %q", what, shown_, err_);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << base::Sprintf("no %s in time; the tool showed %q and wrote %q", what, shown_, err_);
      }
      Drain(kTerminalPollStep);
    }
    return ::testing::AssertionSuccess();
  }

  static constexpr std::string_view kStopOutput = "\x13";   // Ctrl-S
  static constexpr std::string_view kStartOutput = "\x11";  // Ctrl-Q

  pid_t pid_ = -1;
  int master_ = -1;
  int err_fd_ = -1;
  std::string shown_;
  std::string err_;
};

}  // namespace e2e
