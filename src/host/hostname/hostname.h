// hostname: the operating system's host name, uncached, and the replacement of "localhost" in an
// address by it. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace host::hostname {

// The operating system's host name, asked afresh on each call.
base::Result<std::string> Hostname();

// For a name that begins with "localhost" (whatever follows, a port included), the operating
// system's host name when it can be read; any other name, or when it cannot, `name` unchanged.
std::string SubstituteLocalhost(std::string_view name);

}  // namespace host::hostname
