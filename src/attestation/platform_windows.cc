// The binding on Windows: each library is loaded from the system folder alone (never from the
// program's folder, where a downloaded program finds whatever else was downloaded) and stays
// loaded for the life of the process, so the procedures found stay valid.
#include "attestation/platform_windows.h"

#include <map>
#include <string>
#include <utility>

namespace attestation {
namespace {

// The system's error alone: the loader's errors name the library or procedure, which the
// binding's own text already does.
base::Error SystemMessage(const base::Error& err) {
  const base::Error cause = err.cause();
  return cause ? cause : err;
}

class OpeningLoader : public LibraryLoader {
 public:
  explicit OpeningLoader(LibraryOpener open) : open_(std::move(open)) {}

  base::Error Load(std::string_view library) override {
    const std::string name(library);
    if (loaded_.contains(name)) return {};
    base::Result<base::os::DynamicLibrary> opened = open_(name);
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
  LibraryOpener open_;
  std::map<std::string, base::os::DynamicLibrary> loaded_;
};

}  // namespace

std::unique_ptr<LibraryLoader> SystemLoader(LibraryOpener open) {
  return std::make_unique<OpeningLoader>(std::move(open));
}

std::unique_ptr<LibraryLoader> PlatformLoader() { return SystemLoader(&base::os::DynamicLibrary::Open); }

}  // namespace attestation
