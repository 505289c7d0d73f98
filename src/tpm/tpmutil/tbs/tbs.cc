/*
 * Resolves entry points by name through one library handle that the whole process shares.
 */
#include "tpm/tpmutil/tbs/tbs.h"

#include <string>

#include "base/os/dynlib.h"

namespace tpm::tpmutil::tbs {
namespace {

const base::Result<base::os::DynamicLibrary>& Library() {
  // Never deleted, so no destructor runs at exit. A failed load is kept too, and later calls
  // report it again.
  static const auto* library =
      new base::Result<base::os::DynamicLibrary>(base::os::DynamicLibrary::Open(std::string(kLibrary)));
  return *library;
}

}  // namespace

base::Result<void*> EntryPoint::Find() const {
  const base::Result<base::os::DynamicLibrary>& library = Library();
  if (!library) return base::Fail(library.error());
  return library->Find(std::string(name_));
}

}  // namespace tpm::tpmutil::tbs
