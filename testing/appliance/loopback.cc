#include "testing/appliance/loopback.h"

#include <arpa/inet.h>

#include <string>

#include "base/format.h"

namespace appliance {

base::Error CheckLoopback(std::string_view address) {
  in_addr parsed{};
  const std::string text(address);
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return base::Errorf("address %q is not a dotted IPv4 address", text);
  }
  if ((ntohl(parsed.s_addr) >> 24) != 127) return base::Errorf("address %q is not in 127.0.0.0/8", text);
  return {};
}

}  // namespace appliance
