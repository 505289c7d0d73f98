#include "testing/appliance/loopback.h"

#include <string>

#include "base/format.h"
#include "base/os/socket.h"

namespace appliance {

base::Error CheckLoopback(std::string_view address) {
  const std::string text(address);
  const auto parsed = base::os::ParseIPv4(text.c_str());
  if (!parsed) return base::Errorf("address %q is not a dotted IPv4 address", text);
  if ((*parsed)[0] != 127) return base::Errorf("address %q is not in 127.0.0.0/8", text);
  return {};
}

}  // namespace appliance
