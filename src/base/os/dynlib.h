// Shared libraries loaded by name at run time, and their procedures found by name: for
// libraries that a binary binds only when it needs them (or only on one platform). A library
// once loaded stays loaded for the life of the process. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace base::os {

// A loaded library.
class DynamicLibrary {
 public:
  // Loads the system library `name` ("libm.so.6", "ncrypt.dll"): on Windows from the system
  // folder alone, never from the program's folder, the working folder or PATH, which hold
  // whatever was downloaded beside the program; elsewhere through the dynamic linker's search.
  // Loading a loaded library again finds the same one. The error is the loader's text (on
  // Windows "<name>: <system message>", wrapping the system's error as its cause).
  static Result<DynamicLibrary> Open(const std::string& name);

  // Loads the library file at `path`, one that is no system library (a test's stand-in); on
  // Windows the libraries it imports come from its own folder and the system folder. Errors
  // as Open's, naming the path.
  static Result<DynamicLibrary> OpenFile(const std::filesystem::path& path);

  // The address of the procedure (or object) `name` in the library; an error when it has none
  // (on Windows wrapping the system's error, as Open's).
  Result<void*> Find(const std::string& name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace base::os
