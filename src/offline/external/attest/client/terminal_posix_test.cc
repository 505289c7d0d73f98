// The standard console over the process's own descriptors: what reaches standard output and
// what a write that fails says, and which typed input a read after DiscardTypeAhead takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/terminal.h"

namespace offline::external::attest::client {
namespace {

// Puts `fd` in place of this process's descriptor `target` for the life of the object.
class TerminalTestRedirect {
 public:
  TerminalTestRedirect(int fd, int target) : target_(target), saved_(::dup(target)) {
    std::fflush(stdout);
    ::dup2(fd, target);
  }
  ~TerminalTestRedirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }

 private:
  int target_;
  int saved_;
};

// A pseudo-terminal: the master side the test types on and reads, and the terminal side.
struct TerminalTestPty {
  TerminalTestPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~TerminalTestPty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool Type(std::string_view keys) const {
    return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  int master = -1;
  int slave = -1;
};

// Reads `fd` to its end into `into` on a thread of its own.
std::thread TerminalTestDrain(int fd, std::string* into) {
  return std::thread([fd, into] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) into->append(buf, static_cast<std::size_t>(n));
  });
}

std::string TerminalTestText() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(TerminalPosixTest, OutputThatTakesItAllGetsEveryByteInOrder) {
  const std::string text = TerminalTestText();  // many times what a pipe holds
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "non-blocking pipe" : "pipe");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    if (non_blocking) {
      ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
      // Full before the first write, so that it finds no room.
      const std::string page(4096, 'x');
      while (::write(fds[1], page.data(), page.size()) > 0) {
      }
      while (::write(fds[1], "x", 1) == 1) {
      }
    }
    std::string got;
    std::thread reader = TerminalTestDrain(fds[0], &got);
    base::Error err;
    {
      TerminalTestRedirect out(fds[1], STDOUT_FILENO);
      err = WriteStandardOutput(text);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_FALSE(err) << err.message();
    const std::size_t filler = got.find_first_not_of('x');
    const std::string arrived = got.substr(filler == std::string::npos ? got.size() : filler);
    EXPECT_TRUE(arrived == text) << arrived.size() << " bytes arrived of " << text.size();
  }
}

TEST(TerminalPosixTest, OutputThatLosesTextSaysWhy) {
  struct Case {
    const char* name;
    // Opens the output, with whatever it needs to fail; returns its descriptor.
    std::function<int(TerminalTestPty&)> open;
    const char* want;
  } cases[] = {
      {"full disk", [](TerminalTestPty&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
       "No space left on device"},
      {"pipe whose reader left",
       [](TerminalTestPty&) {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
         ::close(fds[0]);
         return fds[1];
       },
       "Broken pipe"},
      // A console window closed while the tool runs.
      {"terminal whose other side closed",
       [](TerminalTestPty& pty) {
         ::close(pty.master);
         pty.master = -1;
         return ::dup(pty.slave);
       },
       "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalTestPty pty;
    ASSERT_GE(pty.slave, 0);
    const int fd = c.open(pty);
    ASSERT_GE(fd, 0);
    base::Error err;
    {
      TerminalTestRedirect out(fd, STDOUT_FILENO);
      err = WriteStandardOutput("\nFerrovault Attestation Passcode: PASS-1234\n");
    }
    ::close(fd);
    EXPECT_EQ(err.message(), c.want);
  }
}

// Lines and an end of input typed before DiscardTypeAhead are gone; the next line typed is read.
// A terminal that hands over whole lines keeps the early ones in its queue; one that hands over
// every key at once (no line editing) leaves them in the C stream's buffer.
TEST(TerminalPosixTest, TypeAheadOnTheTerminalIsDropped) {
  struct Case {
    const char* name;
    bool line_editing;
    const char* typed;
    bool first_read;           // what the read before the discard returns
    const char* first_line;
  } cases[] = {
      {"lines, line by line", true, "early\nlater\n", true, "early"},
      {"lines, key by key", false, "early\nlater\n", true, "early"},
      {"end of input", true, "\x04", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalTestPty pty;
    ASSERT_GE(pty.slave, 0);
    termios mode{};
    ASSERT_EQ(::tcgetattr(pty.slave, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (!c.line_editing) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
      mode.c_cc[VMIN] = 1;
      mode.c_cc[VTIME] = 0;
    }
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &mode), 0);
    Console& console = Console::Standard();
    TerminalTestRedirect in(pty.slave, STDIN_FILENO);
    ASSERT_TRUE(StandardInputIsTerminal());

    ASSERT_TRUE(pty.Type(c.typed));
    std::string line;
    EXPECT_EQ(console.ReadLine(line), c.first_read);
    EXPECT_EQ(line, c.first_line);
    if (!c.line_editing) {
      int pending = -1;
      ASSERT_EQ(::ioctl(pty.slave, FIONREAD, &pending), 0);
      ASSERT_EQ(pending, 0) << "the later line waits in the C stream's buffer, not on the terminal";
    }
    console.DiscardTypeAhead();
    ASSERT_TRUE(pty.Type("after the prompt\n"));
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "after the prompt");

    std::cin.clear();
    std::clearerr(stdin);
    __fpurge(stdin);
  }
}

TEST(TerminalPosixTest, InputFromAPipeKeepsEveryLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "y\n\n", 3), 3);
  ::close(fds[1]);
  Console& console = Console::Standard();
  {
    TerminalTestRedirect in(fds[0], STDIN_FILENO);
    ASSERT_FALSE(StandardInputIsTerminal());
    std::string line;
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "y");
    console.DiscardTypeAhead();
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(console.ReadLine(line));
  }
  ::close(fds[0]);
  std::cin.clear();
  std::clearerr(stdin);
  __fpurge(stdin);
}

}  // namespace
}  // namespace offline::external::attest::client
