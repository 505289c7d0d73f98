// The standard handles of a Windows console program.
//
// Console output is written as UTF-16 with WriteConsoleW, whatever the console's code page:
// each character of the tool's UTF-8 texts shows as it is, the console's code page (which is the
// whole console's, and outlives the tool in the user's shell) stays as the user had it, and the
// count WriteFile gives for a UTF-8 code page on older consoles (characters, not bytes) cannot
// make a loop write text twice. A line feed alone starts a new line in a console. Output that is
// no console (a pipe, a file) takes the bytes themselves through WriteFile, with no line-end
// translation, as on POSIX.
#include "offline/external/attest/client/terminal.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/os/win32.h"

namespace offline::external::attest::client {
namespace {

// Windows' calls take at most 4 GiB less one at a time; a write is cut to 1 GiB.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

base::Error WriteConsoleText(HANDLE out, std::string_view text) {
  const std::wstring wide = base::os::win32::Widen(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD wrote = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(rest.size(), kMaxWrite / sizeof(wchar_t)));
    if (!::WriteConsoleW(out, rest.data(), count, &wrote, nullptr)) return base::os::win32::LastWin32Error();
    if (wrote == 0) return base::Error("the output took none of the text");
    rest.remove_prefix(wrote);
  }
  return {};
}

// A pipe in the old no-wait mode takes nothing while it is full; it is tried again after this
// long, as POSIX waits for room in a non-blocking output.
constexpr DWORD kFullPipeWaitMs = 1;

base::Error WriteBytes(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD wrote = 0;
    const auto count = static_cast<DWORD>(std::min(text.size(), kMaxWrite));
    if (!::WriteFile(out, text.data(), count, &wrote, nullptr)) return base::os::win32::LastWin32Error();
    if (wrote > 0) {
      text.remove_prefix(wrote);
    } else if (::GetFileType(out) == FILE_TYPE_PIPE) {
      ::Sleep(kFullPipeWaitMs);
    } else {
      return base::Error("the output took none of the text");
    }
  }
  return {};
}

// Whether `h` names an open handle: a missing standard handle is null, and one that a parent
// named without handing it over names nothing (GetFileType fails with ERROR_INVALID_HANDLE).
bool IsOpenHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(h) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

}  // namespace

bool StandardInputIsTerminal() { return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

void DiscardTerminalInput() {
  // The C run-time the tool links (msvcrt) drops what an input stream holds on fflush.
  std::fflush(stdin);
  std::clearerr(stdin);
  // Nothing is lost when it fails: the console then keeps what was typed, as before.
  (void)::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
}

base::Error WriteStandardOutput(std::string_view text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsOpenHandle(out)) return base::os::win32::Win32Error(ERROR_INVALID_HANDLE);
  return IsConsole(out) ? WriteConsoleText(out, text) : WriteBytes(out, text);
}

// Windows gives no new handle a standard handle's place by its number, as POSIX gives the lowest
// free descriptor; but a process started without one (from a window, detached) holds a null one,
// and one whose parent named a handle without handing it over holds a stale value, which the
// next handle the process opens (a socket, a file) may take, and console text would go into it.
// Each such handle becomes NUL opened for reading only, in the process's parameters and in the
// C run-time's descriptor (whose dup2 sets both), so that a write fails as to a closed descriptor
// and a read ends at once. The C run-time's descriptors 1 and 2 (std::cout, std::cerr, the
// logger's lines) then write in binary mode: the bytes the tool gives, with no carriage return put
// before each line feed, as WriteStandardOutput writes them and as on POSIX.
void ReserveStandardDescriptors() {
  constexpr DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpenHandle(::GetStdHandle(kIds[fd]))) continue;
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) continue;
    const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(nul), _O_RDONLY | _O_BINARY);
    if (opened < 0) {
      ::CloseHandle(nul);
      continue;
    }
    if (opened != fd) {
      const bool moved = ::_dup2(opened, fd) == 0;
      ::_close(opened);
      if (!moved) continue;
    }
    ::SetStdHandle(kIds[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  }
  for (int fd : {1, 2}) (void)::_setmode(fd, _O_BINARY);
}

}  // namespace offline::external::attest::client
