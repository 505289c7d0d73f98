/*
 * Resolves crc32_iscsi at run time, at most once per process.
 */
#include <dlfcn.h>

#include "base/crc32c/isal.h"

namespace base::crc32c::internal {

IsalCrc Isal() {
  // The static keeps a null result too, so a failed open is not retried.
  static const IsalCrc crc = []() -> IsalCrc {
    void* library = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<IsalCrc>(dlsym(library, "crc32_iscsi"));
  }();
  return crc;
}

}  // namespace base::crc32c::internal
