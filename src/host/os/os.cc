#include "host/os/os.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <optional>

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
    return cloud::platform::file::ReadRegularFile(path, max_bytes);
  }

  base::Result<std::vector<std::string>> InterfaceAddrs() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return base::Fail(base::MakeSystemError(errno));
    std::vector<std::string> out;
    for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
      if (at->ifa_addr == nullptr || at->ifa_netmask == nullptr) continue;
      if (const auto prefixed = Prefixed(*at->ifa_addr, *at->ifa_netmask)) out.push_back(*prefixed);
    }
    ::freeifaddrs(list);
    return out;
  }

 private:
  // "<address>/<prefix length>" of an IPv4 or IPv6 interface address; nothing for another family.
  static std::optional<std::string> Prefixed(const sockaddr& addr, const sockaddr& mask) {
    char text[INET6_ADDRSTRLEN] = {};
    int bits = 0;
    if (addr.sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
      bits = std::popcount(reinterpret_cast<const sockaddr_in&>(mask).sin_addr.s_addr);
    } else if (addr.sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
      for (const std::uint8_t byte : reinterpret_cast<const sockaddr_in6&>(mask).sin6_addr.s6_addr) {
        bits += std::popcount(byte);
      }
    } else {
      return std::nullopt;
    }
    return std::string(text) + "/" + std::to_string(bits);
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
