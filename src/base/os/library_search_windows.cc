#include "base/os/library_search.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>
// After windows.h, which it needs.
#include <delayimp.h>

#include <string>

#include "base/format.h"
#include "base/os/win32.h"

namespace base::os {

Error RestrictLibrarySearch() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return Errorf("cannot restrict the library search to the system folder: %w", win32::LastWin32Error());
  }
  return {};
}

}  // namespace base::os

namespace {

// Ends the process when a delay-loaded system library is missing from the system folder: going on
// would let the delay-load helper search for it by the ordinary search, the program's folder first.
[[noreturn]] void FailDelayLoad(const char* library, DWORD code) {
  const std::string line =
      base::Sprintf("Failed to load %s from the system folder: %v\n", library, base::os::win32::Win32Error(code));
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::ExitProcess(2);
}

// The delay-load helper's notification before it loads a library (mingw-w64's __delayLoadHelper2,
// which otherwise calls LoadLibrary): the library comes from the system folder, and the process's
// search is narrowed for what that library loads later, even when its first call comes before the
// program's start has narrowed it.
FARPROC WINAPI LoadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  (void)base::os::RestrictLibrarySearch();
  HMODULE library = ::LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) FailDelayLoad(info->szDll, ::GetLastError());
  return reinterpret_cast<FARPROC>(library);
}

}  // namespace

// The helper's hook, read by name; defining it here keeps mingw-w64's empty one out of the link.
// cmake/windows_system_libraries.cmake names it to the linker for every program that delay-loads.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}
