/*
 * Does the child's platform work through Win32 and the C run-time's stream modes; the functions
 * call none of one another and share only the process's standard streams.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/os/testdata/grandchild.h"

namespace base::os::testdata {

void UseBinaryStandardStreams() {
  for (FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
}

std::int64_t OwnPid() { return ::GetCurrentProcessId(); }

std::int64_t StartSleepingChild(const char*) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A return equal to MAX_PATH means the path was truncated, so nothing is started from it.
  if (n == 0 || n == MAX_PATH) return -1;
  // Quotes keep a path with spaces as one argument; CreateProcessW may modify the line, hence a
  // writable string.
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" sleep";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &pi)) return -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

bool WriteOnce(std::string_view bytes) {
  DWORD wrote = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
                     nullptr) &&
         wrote == bytes.size();
}

}  // namespace base::os::testdata
