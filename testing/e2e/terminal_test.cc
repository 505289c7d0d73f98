// End-to-end runs of the ferrovault-attest binary on a pseudo-terminal, as in a customer's
// console window, against the test appliance: a window that closes while the tool works, and
// keys pressed before the exit prompt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testutil/tied_child.h"
#include "testing/e2e/appliance_runs.h"
#include "testing/e2e/child.h"

namespace e2e {
namespace {

const std::string kAttestTool = HALVANE_BINARY_DIR "/bin/ferrovault-attest";

// How often the waits below look again at a process they wait for.
constexpr std::chrono::milliseconds kTerminalPollStep{10};

// The tool on a pseudo-terminal that is its controlling terminal, with SIGHUP ignored as under
// nohup: standard input and output on the terminal, standard error on a pipe. The test holds the
// terminal's other side: it reads what the tool shows and types on it.
class TerminalTool {
 public:
  static base::Result<std::unique_ptr<TerminalTool>> Start(const std::vector<std::string>& tool_args) {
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

  // Blocked in read(2) on descriptor 0, as /proc shows the main thread's system call.
  bool ReadingInput() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    std::string fd;
    file >> number >> fd;
    return file && number == SYS_read && fd == "0x0";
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

  pid_t pid_ = -1;
  int master_ = -1;
  int err_fd_ = -1;
  std::string shown_;
  std::string err_;
};

// Waits until the appliance has stopped itself (SIGSTOP) in the middle of a call.
::testing::AssertionResult AwaitApplianceStopped(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) {
      return ::testing::AssertionFailure() << "waitid: " << base::MakeSystemError(errno).message();
    }
    if (info.si_pid == pid) {
      if (info.si_code == CLD_STOPPED) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the appliance ended instead of stopping";
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "the appliance did not stop in time";
    }
    std::this_thread::sleep_for(kTerminalPollStep);
  }
}

using TerminalTest = ApplianceFaultTest;

// The console window closes while the appliance answers: the passcode never reaches the customer,
// so the run fails, says so on standard error, and the appliance records a failure.
TEST_F(TerminalTest, PasscodeToAClosedTerminalIsAFailure) {
  auto appliance = StartAppliance(ip_, records_, {"-scenario=stops-at-state-information"});
  ASSERT_TRUE(appliance) << appliance.error().message();
  auto tool = TerminalTool::Start({kAttestTool, "-ip=" + ip_, "-env=dev"});
  ASSERT_TRUE(tool) << tool.error().message();
  ASSERT_TRUE((*tool)->AwaitShown("This takes a few minutes to finish...\n", kToolLimit));
  ASSERT_TRUE(AwaitApplianceStopped((*appliance)->pid(), kToolLimit));

  (*tool)->CloseTerminal();
  (*appliance)->Signal(SIGCONT);
  auto run = (*tool)->Wait(kToolLimit);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err,
            "\nFerrovault Attestation Status: Failed\nERROR: The result could not be shown: writing to the console: "
            "Input/output error\n");
  EXPECT_EQ(StopAppliance(**appliance), "ATTESTATION_RESULT_FAILURE\n");
}

// Keys pressed before the exit prompt shows do not answer it: the tool waits after showing its
// result until Enter is pressed again.
TEST_F(TerminalTest, KeysPressedBeforeTheExitPromptDoNotEndTheTool) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* shown;  // before the keys are pressed
    bool appliance_stops;  // the appliance stops itself before its answer, until the keys are pressed
    const char* keys;
    int status;
    const char* result;  // shown before the exit prompt
  } cases[] = {
      {"Enter while the tool works", "stops-at-state-information", "This takes a few minutes to finish...\n", true,
       "\n", 0, "\nUse this passcode in the form provided by the Ferrovault team for next steps.\n"},
      // An end of input (Ctrl-D) answers the question, not the exit prompt.
      {"end of input as the suspension answer", "self-verification-refused-once",
       "Is the appliance suspended? (y/n)\n", false, "\x04", 1,
       "\nFor assistance, please contact the Ferrovault support team.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto appliance = StartAppliance(ip_, records_, {std::string("-scenario=") + c.scenario});
    ASSERT_TRUE(appliance) << appliance.error().message();
    auto tool = TerminalTool::Start({kAttestTool, "-ip=" + ip_, "-env=dev"});
    ASSERT_TRUE(tool) << tool.error().message();
    ASSERT_TRUE((*tool)->AwaitShown(c.shown, kToolLimit));
    if (c.appliance_stops) {
      ASSERT_TRUE(AwaitApplianceStopped((*appliance)->pid(), kToolLimit));
    }
    ASSERT_TRUE((*tool)->Type(c.keys));
    if (c.appliance_stops) (*appliance)->Signal(SIGCONT);

    const std::string prompt = std::string(c.result) + "\nPress enter to exit";
    ASSERT_TRUE((*tool)->AwaitShown(prompt, kToolLimit));
    ASSERT_TRUE((*tool)->AwaitReadingInput(kToolLimit));
    ASSERT_TRUE((*tool)->Type("\n"));
    auto run = (*tool)->Wait(kToolLimit);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->status, c.status);
    EXPECT_TRUE(run->out.ends_with(prompt)) << run->out;
    EXPECT_EQ(run->err, "");
    (*appliance)->Signal(SIGTERM);
    EXPECT_TRUE((*appliance)->Wait(kStopLimit));
  }
}

}  // namespace
}  // namespace e2e
