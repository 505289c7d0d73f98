#include "base/os/dynlib.h"

#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>

#include "base/format.h"
#include "base/os/win32.h"

namespace base::os {

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  HMODULE module = ::LoadLibraryW(win32::Widen(name).c_str());
  if (module == nullptr) return Fail(Errorf("%s: %w", name, win32::LastWin32Error()));
  return DynamicLibrary(module);
}

Result<void*> DynamicLibrary::Find(const std::string& name) const {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) return Fail(Errorf("%s: %w", name, win32::LastWin32Error()));
  return reinterpret_cast<void*>(address);
}

}  // namespace base::os
