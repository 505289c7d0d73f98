// The manufacturer on POSIX systems: Linux's firmware vendor file; other systems have no source.
#include "cloud/auth/internal/compute/compute.h"
#include "cloud/platform/file/file.h"

namespace cloud::auth::internal::compute {
namespace {

constexpr const char* kBIOSVendorFile = "/sys/class/dmi/id/bios_vendor";

}  // namespace

Source PlatformSource() {
#if defined(__linux__)
  return Source{"linux", [] { return platform::file::ReadFile(kBIOSVendorFile, platform::file::kMaxDocumentSize); }};
#else
  return Source{"other", [] { return base::Result<std::string>(std::string()); }};
#endif
}

}  // namespace cloud::auth::internal::compute
