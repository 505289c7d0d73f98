// The appliance listens only on loopback addresses: a dotted IPv4 address in 127.0.0.0/8.
// Pure function; any thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace appliance {

// Empty when `address` is such an address; otherwise says why not.
base::Error CheckLoopback(std::string_view address);

}  // namespace appliance
