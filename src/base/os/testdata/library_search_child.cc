// Loads libraries as a program of this project does, in the order its arguments give:
//   call=NAME   calls into NAME, a system library it imports ("dbghelp.dll", "userenv.dll", and
//               "absent-system-library.dll", which the system folder lacks), delay-loaded as the
//               Windows build's programs import theirs (cmake/windows_system_libraries.cmake)
//   restrict    narrows the library search, as a program's start does (RestrictLibrarySearch)
//   open=NAME   loads NAME through DynamicLibrary::Open
//   load=NAME   loads NAME through the system's plain LoadLibraryW, as the libraries a program
//               carries load theirs
// For each library it prints "NAME FILE", the file loaded; a library it cannot load or call ends
// it with status 1.
#define WIN32_LEAN_AND_MEAN 1
#define NOMINMAX 1
#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <userenv.h>

#include <cstdio>
#include <string>

#include "base/os/dynlib.h"
#include "base/os/library_search.h"
#include "base/os/win32.h"

// testdata/absent_library.def
extern "C" __declspec(dllimport) int AbsentSystemFunction();

namespace {

std::string ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  return base::os::win32::Narrow(std::wstring_view(path, length));
}

bool CallInto(const std::string& library) {
  if (library == "dbghelp.dll") {
    ::SymGetOptions();
    return true;
  }
  if (library == "userenv.dll") {
    DWORD size = 0;
    ::GetProfilesDirectoryW(nullptr, &size);
    return true;
  }
  if (library == "absent-system-library.dll") {
    AbsentSystemFunction();
    return true;
  }
  return false;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "restrict") {
      if (base::Error err = base::os::RestrictLibrarySearch()) return Fail(err.message());
      continue;
    }
    const std::string name = arg.substr(arg.find('=') + 1);
    const std::wstring wide = base::os::win32::Widen(name);
    if (arg.starts_with("call=")) {
      if (!CallInto(name)) return Fail(name + ": not a library this program calls");
    } else if (arg.starts_with("open=")) {
      const base::Result<base::os::DynamicLibrary> library = base::os::DynamicLibrary::Open(name);
      if (!library) return Fail(library.error().message());
    } else if (::LoadLibraryW(wide.c_str()) == nullptr) {
      return Fail(name + ": " + base::os::win32::LastWin32Error().message());
    }
    std::printf("%s %s\n", name.c_str(), ModuleFile(::GetModuleHandleW(wide.c_str())).c_str());
  }
  return 0;
}
