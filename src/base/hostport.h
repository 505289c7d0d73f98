// Splitting a network address text "host:port" into its host and port.
#pragma once

#include <optional>
#include <string_view>

namespace base {

struct HostPort {
  std::string_view host;  // without the brackets of "[host]:port"
  std::string_view port;  // as written: may be empty or not a number
};

// Splits `text` at its last colon. A host in brackets ("[::1]:443") loses them; they must enclose
// the whole host, and it holds no other bracket. None when there is no colon, when a host without
// brackets holds a colon or a bracket ("::1:443", "a]:1"), or when the brackets are misplaced
// ("[::1]", "[a]b:1"). The port is not looked at. The parts view `text`.
std::optional<HostPort> SplitHostPort(std::string_view text);

}  // namespace base
