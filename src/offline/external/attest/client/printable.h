// Text that the appliance supplies (its session id, log lines, error messages), made safe to
// print: an appliance must not be able to move the cursor, clear the screen or start new lines
// and so paint a fake verdict on the customer's console.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace offline::external::attest::client {

// `text` with every control character except tab (C0, DEL, and C1 in its UTF-8 form) replaced
// by '?'. Other text, UTF-8 included, is unchanged.
std::string Printable(std::string_view text);

}  // namespace offline::external::attest::client
