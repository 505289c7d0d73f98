#include "host/os/os.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "cloud/platform/file/file.h"

namespace host::os {

// Defined only by the test library (os/testing); in a program that does not link it the weak
// reference stays null and the real system is the only one.
const System* OverrideForTesting() __attribute__((weak));

namespace {

class RealSystem final : public System {
 public:
  base::Result<std::string> Hostname() const override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return base::Fail(base::MakeSystemError(errno));
    return std::string(name);
  }

  base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) const override {
    return cloud::platform::file::ReadFile(path, max_bytes);
  }
};

}  // namespace

const System& Current() {
  if (OverrideForTesting) {
    if (const System* fake = OverrideForTesting()) return *fake;
  }
  static const RealSystem* const real = new RealSystem;
  return *real;
}

base::Result<std::string> Hostname() { return Current().Hostname(); }

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  return Current().ReadFile(path, max_bytes);
}

}  // namespace host::os
