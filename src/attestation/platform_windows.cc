// The binding on Windows: each library is loaded by the system's ordinary library search and
// stays loaded for the life of the process, so the procedures found stay valid.
#include <map>
#include <string>
#include <utility>

#include "attestation/platform.h"
#include "base/os/dynlib.h"

namespace attestation {
namespace {

// The system's error alone: the loader's errors name the library or procedure, which the
// binding's own text already does.
base::Error SystemMessage(const base::Error& err) {
  const base::Error cause = err.cause();
  return cause ? cause : err;
}

class SystemLoader : public LibraryLoader {
 public:
  base::Error Load(std::string_view library) override {
    const std::string name(library);
    if (loaded_.contains(name)) return {};
    base::Result<base::os::DynamicLibrary> opened = base::os::DynamicLibrary::Open(name);
    if (!opened) return SystemMessage(opened.error());
    loaded_.emplace(name, std::move(*opened));
    return {};
  }

  base::Error Find(std::string_view library, std::string_view procedure) override {
    const auto it = loaded_.find(std::string(library));
    if (it == loaded_.end()) return base::Error("the library is not loaded");
    const base::Result<void*> address = it->second.Find(std::string(procedure));
    return address ? base::Error() : SystemMessage(address.error());
  }

 private:
  std::map<std::string, base::os::DynamicLibrary> loaded_;
};

}  // namespace

std::unique_ptr<LibraryLoader> PlatformLoader() { return std::make_unique<SystemLoader>(); }

}  // namespace attestation
