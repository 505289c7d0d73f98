// The standard handles of the Windows tool: what reaches a pipe or a file given as standard
// output, what a write that fails says, which input counts as a console, the C stream's held
// input dropped, and missing standard handles replaced. The console itself is tested only when
// the test runs in one (wine gives a console to a program started on a terminal, not to one
// whose standard handles are pipes, as ctest starts it); the tests say when they skip.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/testutil/read_file.h"
#include "base/testutil/temp_dir.h"
#include "offline/external/attest/client/console.h"
#include "offline/external/attest/client/terminal.h"

namespace offline::external::attest::client {
namespace {

constexpr DWORD kTerminalWindowsIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// Makes the process's standard handle of descriptor `fd` (0, 1 or 2) the C run-time's handle of
// that descriptor.
void TerminalWindowsSyncStdHandle(int fd) {
  ::SetStdHandle(kTerminalWindowsIds[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

// Puts the C run-time descriptor `fd` (which stays the caller's) in place of this process's
// standard descriptor `target`, in the run-time and in the process's standard handles, for the
// life of the object; or, for fd -1, leaves the process without that standard handle. (The
// run-time's dup2 closes the handle it replaces, so the standard handle is set anew each time.)
class TerminalWindowsRedirect {
 public:
  TerminalWindowsRedirect(int fd, int target) : target_(target), saved_fd_(::_dup(target)) {
    std::fflush(stdout);
    if (fd >= 0) {
      ::_dup2(fd, target);
      TerminalWindowsSyncStdHandle(target);
    } else {
      ::SetStdHandle(kTerminalWindowsIds[target], nullptr);
    }
  }
  ~TerminalWindowsRedirect() {
    ::_dup2(saved_fd_, target_);
    ::_close(saved_fd_);
    TerminalWindowsSyncStdHandle(target_);
  }

 private:
  int target_;
  int saved_fd_;
};

// A pipe of the C run-time: [0] reads, [1] writes.
struct TerminalWindowsPipe {
  TerminalWindowsPipe() { ok = ::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) == 0; }
  ~TerminalWindowsPipe() {
    for (int fd : fds) {
      if (fd >= 0) ::_close(fd);
    }
  }
  void Close(int end) {
    ::_close(fds[end]);
    fds[end] = -1;
  }
  bool ok = false;
  int fds[2] = {-1, -1};
};

std::string TerminalWindowsText() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

int TerminalWindowsErrno(const base::Error& err) {
  const auto* sys = base::As<base::SystemError>(err);
  return sys != nullptr ? sys->errno_value : 0;
}

// The console of this process, when it has one: its input and output opened anew.
struct TerminalWindowsConsole {
  TerminalWindowsConsole() {
    in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  }
  ~TerminalWindowsConsole() {
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  }
  bool ok() const {
    DWORD mode = 0;
    return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode);
  }
  // Types `keys` on the console, as key presses and releases.
  bool Type(std::wstring_view keys) const {
    for (const wchar_t key : keys) {
      INPUT_RECORD press[2] = {};
      for (int i = 0; i < 2; ++i) {
        press[i].EventType = KEY_EVENT;
        press[i].Event.KeyEvent.bKeyDown = i == 0;
        press[i].Event.KeyEvent.wRepeatCount = 1;
        press[i].Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
        press[i].Event.KeyEvent.uChar.UnicodeChar = key;
      }
      DWORD written = 0;
      if (!::WriteConsoleInputW(in, press, 2, &written) || written != 2) return false;
    }
    return true;
  }
  HANDLE in;
  HANDLE out;
};

// A C run-time descriptor of `handle`, duplicated; -1 on failure.
int TerminalWindowsDescriptorOf(HANDLE handle, int flags) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), flags);
  if (fd < 0) ::CloseHandle(copy);
  return fd;
}

void ResetStandardInputStreams() {
  std::cin.clear();
  std::clearerr(stdin);
  std::fflush(stdin);
}

// Far more than a pipe holds, through a pipe with a reader and into a file: every byte, in order,
// with line feeds as they are (no carriage returns added).
TEST(TerminalWindowsTest, OutputThatTakesItAllGetsEveryByteInOrder) {
  const std::string text = TerminalWindowsText();
  {
    SCOPED_TRACE("pipe");
    TerminalWindowsPipe pipe;
    ASSERT_TRUE(pipe.ok);
    std::string got;
    std::thread reader([&] {
      char buf[65536];
      for (int n; (n = ::_read(pipe.fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    base::Error err;
    {
      TerminalWindowsRedirect out(pipe.fds[1], 1);
      err = WriteStandardOutput(text);
    }
    pipe.Close(1);
    reader.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(got == text) << got.size() << " bytes arrived of " << text.size();
  }
  {
    SCOPED_TRACE("file");
    base::testutil::TempDir dir("terminal_windows_test");
    const std::string path = dir.Path("out");
    const int fd = ::_wopen(std::filesystem::path(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    base::Error err;
    {
      TerminalWindowsRedirect out(fd, 1);
      err = WriteStandardOutput(text);
      if (!err) err = WriteStandardOutput("Ferrovault Attestation Passcode: PASS-1234\n");
    }
    ::_close(fd);
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(base::testutil::ReadFile(path) == text + "Ferrovault Attestation Passcode: PASS-1234\n");
  }
}

TEST(TerminalWindowsTest, OutputThatLosesTextSaysWhy) {
  struct Case {
    const char* name;
    // Gives the descriptor standard output is to be, or -1 for none.
    std::function<int(TerminalWindowsPipe&)> open;
    int want_errno;
  } cases[] = {
      {"pipe whose reader left",
       [](TerminalWindowsPipe& pipe) {
         pipe.Close(0);
         return pipe.fds[1];
       },
       EPIPE},
      // What ReserveStandardDescriptors leaves in place of a missing output.
      {"NUL open for reading only",
       [](TerminalWindowsPipe&) { return ::_open("NUL", _O_RDONLY | _O_BINARY); }, EACCES},
      {"no standard output", [](TerminalWindowsPipe&) { return -1; }, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalWindowsPipe pipe;
    ASSERT_TRUE(pipe.ok);
    const int fd = c.open(pipe);
    base::Error err;
    {
      TerminalWindowsRedirect out(fd, 1);
      err = WriteStandardOutput("\nFerrovault Attestation Passcode: PASS-1234\n");
    }
    ASSERT_TRUE(err);
    EXPECT_FALSE(err.message().empty());
    EXPECT_EQ(TerminalWindowsErrno(err), c.want_errno) << err.message();
    if (fd >= 0 && fd != pipe.fds[1]) ::_close(fd);
  }
}

TEST(TerminalWindowsTest, InputThatIsNoConsoleIsNoTerminal) {
  base::testutil::TempDir dir("terminal_windows_test");
  const std::string file = dir.Write("in", "y\n");
  TerminalWindowsPipe pipe;
  ASSERT_TRUE(pipe.ok);
  const int inputs[] = {pipe.fds[0], ::_wopen(std::filesystem::path(file).c_str(), _O_RDONLY | _O_BINARY),
                        ::_open("NUL", _O_RDONLY | _O_BINARY)};
  for (const int fd : inputs) {
    ASSERT_GE(fd, 0);
    TerminalWindowsRedirect in(fd, 0);
    EXPECT_FALSE(StandardInputIsTerminal()) << "descriptor " << fd;
  }
  ::_close(inputs[1]);
  ::_close(inputs[2]);
}

// What the C stream has read ahead of the line it gave is dropped, and so is its end-of-input
// mark. Shown on a pipe, whose reads hand the stream every line at once; a console in line mode
// hands it one line at a time.
TEST(TerminalWindowsTest, TheCStreamsHeldInputIsDropped) {
  TerminalWindowsPipe pipe;
  ASSERT_TRUE(pipe.ok);
  ASSERT_EQ(::_write(pipe.fds[1], "early\nlater\n", 12), 12);
  Console& console = Console::Standard();
  {
    TerminalWindowsRedirect in(pipe.fds[0], 0);
    std::string line;
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "early");
    DiscardTerminalInput();
    ASSERT_EQ(::_write(pipe.fds[1], "after the prompt\n", 17), 17);
    pipe.Close(1);
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "after the prompt");
    EXPECT_FALSE(console.ReadLine(line));
    ResetStandardInputStreams();
  }
}

TEST(TerminalWindowsTest, MissingStandardHandlesBecomeNulForReading) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "null");
    const int saved_fd = ::_dup(0);
    // A handle value that names nothing, as a parent leaves it that named a handle it did not
    // hand over (made after the copy above, which would otherwise take the value).
    HANDLE missing = nullptr;
    if (stale) {
      missing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(missing, INVALID_HANDLE_VALUE);
      ::CloseHandle(missing);
    }
    ::SetStdHandle(STD_INPUT_HANDLE, missing);
    ReserveStandardDescriptors();
    const HANDLE now = ::GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD n = 1;
    const bool read = ::ReadFile(now, &byte, 1, &n, nullptr);
    DWORD wrote = 0;
    const bool written = ::WriteFile(now, "x", 1, &wrote, nullptr);
    const bool crt_same = reinterpret_cast<HANDLE>(::_get_osfhandle(0)) == now;
    ::_dup2(saved_fd, 0);
    ::_close(saved_fd);
    TerminalWindowsSyncStdHandle(0);
    EXPECT_TRUE(read && n == 0) << "a read ends at once";
    EXPECT_FALSE(written) << "a write fails";
    EXPECT_TRUE(crt_same) << "the run-time's descriptor 0 is the same handle";
  }
  // Handles that are there stay.
  const HANDLE before = ::GetStdHandle(STD_ERROR_HANDLE);
  ReserveStandardDescriptors();
  EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), before);
}

// A console: text in UTF-16 whatever the code page, and typed-ahead keys dropped.
TEST(TerminalWindowsTest, OnAConsoleTypeAheadIsDroppedAndTextIsWritten) {
  const TerminalWindowsConsole console_handles;
  if (!console_handles.ok()) GTEST_SKIP() << "this process has no console";
  // In text mode, as the run-time opens standard input: a line ends with a line feed alone.
  const int in_fd = TerminalWindowsDescriptorOf(console_handles.in, _O_RDONLY | _O_TEXT);
  const int out_fd = TerminalWindowsDescriptorOf(console_handles.out, _O_WRONLY | _O_BINARY);
  ASSERT_GE(in_fd, 0);
  ASSERT_GE(out_fd, 0);
  {
    TerminalWindowsRedirect in(in_fd, 0);
    TerminalWindowsRedirect out(out_fd, 1);
    ASSERT_TRUE(StandardInputIsTerminal());
    // The characters on the console's line are the text's, whatever its code page.
    const std::wstring prompt = L"Press enter to exit \u21b5 \u00e9";
    ASSERT_FALSE(WriteStandardOutput("\nPress enter to exit \xe2\x86\xb5 \xc3\xa9"));
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(console_handles.out, &screen));
    std::wstring shown(prompt.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(console_handles.out, shown.data(), static_cast<DWORD>(shown.size()),
                                              COORD{0, screen.dwCursorPosition.Y}, &read));
    EXPECT_TRUE(shown == prompt) << "code page " << ::GetConsoleOutputCP();
    ASSERT_FALSE(WriteStandardOutput("\n"));
    ASSERT_TRUE(console_handles.Type(L"early\r"));
    Console& console = Console::Standard();
    console.DiscardTypeAhead();
    DWORD pending = 1;
    ASSERT_TRUE(::GetNumberOfConsoleInputEvents(console_handles.in, &pending));
    EXPECT_EQ(pending, 0u);
    ASSERT_TRUE(console_handles.Type(L"after the prompt\r"));
    std::string line;
    EXPECT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, "after the prompt");
    ResetStandardInputStreams();
  }
  ::_close(in_fd);
  ::_close(out_fd);
}

}  // namespace
}  // namespace offline::external::attest::client
