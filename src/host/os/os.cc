#include "host/os/os.h"

#include "base/os/socket.h"
#include "cloud/platform/file/file.h"

namespace host::os {

// Defined only by the test library (os/testing); in a program that does not link it the weak
// reference stays null and the real system is the only one.
const System* OverrideForTesting() __attribute__((weak));

namespace {

class RealSystem final : public System {
 public:
  base::Result<std::string> Hostname() const override { return base::os::HostName(); }

  base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) const override {
    return cloud::platform::file::ReadRegularFile(path, max_bytes);
  }

  base::Result<std::vector<std::string>> InterfaceAddrs() const override {
    const base::Result<std::vector<base::os::InterfaceAddress>> list = base::os::InterfaceAddresses();
    if (!list) return base::Fail(list.error());
    std::vector<std::string> out;
    for (const base::os::InterfaceAddress& a : *list) out.push_back(Prefixed(a));
    return out;
  }

 private:
  // "<address>/<prefix length>" of an IPv4 or IPv6 interface address.
  static std::string Prefixed(const base::os::InterfaceAddress& a) {
    return base::os::FormatIP(a.address.IP()) + "/" + std::to_string(a.prefix_length);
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

base::Result<std::vector<std::string>> InterfaceAddrs() { return Current().InterfaceAddrs(); }

}  // namespace host::os
