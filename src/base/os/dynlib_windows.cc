/*
 * Loads DLLs with LoadLibraryExW and finds their exports with GetProcAddress; a null result
 * becomes an Error of the name or path and the last Win32 error.
 */
#include "base/os/dynlib.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/format.h"
#include "base/os/win32.h"

namespace base::os {

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  // Only System32 is searched: a DLL in the program's folder, the current folder or PATH is not
  // found by name.
  HMODULE module = ::LoadLibraryExW(win32::Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return Fail(Errorf("%s: %w", name, win32::LastWin32Error()));
  return DynamicLibrary(module);
}

Result<DynamicLibrary> DynamicLibrary::OpenFile(const std::filesystem::path& path) {
  // The search flags take an absolute path only.
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  // DLLs that this one depends on are looked for in its own folder and in System32.
  HMODULE module = ::LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    // Taken before the path is converted, since calls made there could replace the thread's last
    // error.
    const Error err = win32::LastWin32Error();
    return Fail(Errorf("%s: %w", win32::Narrow(absolute.native()), err));
  }
  return DynamicLibrary(module);
}

Result<void*> DynamicLibrary::Find(const std::string& name) const {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) return Fail(Errorf("%s: %w", name, win32::LastWin32Error()));
  return reinterpret_cast<void*>(address);
}

}  // namespace base::os
