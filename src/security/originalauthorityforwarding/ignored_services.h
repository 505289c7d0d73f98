// The services built into the program whose calls never carry a forwarded original authority:
// ignored_services.textproto in its binary wire form, encoded and embedded at build time.
#pragma once

#include <string_view>

namespace security::originalauthorityforwarding {

// The serialized security.context.IgnoredServices.
std::string_view BuiltinIgnoredServices();

}  // namespace security::originalauthorityforwarding
