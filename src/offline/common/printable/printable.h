// Text that a peer supplies (the appliance's session id and log lines, servers' error messages),
// made safe to print or to log: a peer must not be able to move the cursor, clear the screen or
// start new lines and so paint a fake verdict on the customer's console or forge log lines.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace offline::common::printable {

// `text` with every control character except tab (C0, DEL, and C1 in its UTF-8 form) replaced
// by '?'. Other text, UTF-8 included, is unchanged.
std::string Printable(std::string_view text);

}  // namespace offline::common::printable
