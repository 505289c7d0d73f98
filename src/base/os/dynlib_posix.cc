/*
 * Loads shared libraries with dlopen and finds their symbols with dlsym, turning a null result
 * into an Error with the loader's own text. Open passes the name as given; OpenFile passes an
 * absolute path.
 */
#include "base/os/dynlib.h"

#include <dlfcn.h>

namespace base::os {
namespace {

// dlerror hands out its text once and then clears it, so call this straight after the failing
// call.
Error LoaderError(const std::string& fallback) {
  const char* why = ::dlerror();
  return Error(why != nullptr ? why : fallback);
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(LoaderError("cannot open " + name));
  return DynamicLibrary(handle);
}

Result<DynamicLibrary> DynamicLibrary::OpenFile(const std::filesystem::path& path) {
  // A name with a slash is a path to dlopen, not a name to search for.
  const std::string file = std::filesystem::absolute(path).string();
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(LoaderError("cannot open " + file));
  return DynamicLibrary(handle);
}

Result<void*> DynamicLibrary::Find(const std::string& name) const {
  ::dlerror();
  // The dlerror call before this drops any older message, which could otherwise be reported for
  // this lookup.
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) return Fail(LoaderError("undefined symbol: " + name));
  return address;
}

}  // namespace base::os
