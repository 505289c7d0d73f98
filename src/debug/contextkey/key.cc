/*
 * Formats a key for display: the comment "*trace.Span" gives "contextkey.Key{*trace.Span}".
 */
#include "debug/contextkey/key.h"

#include "base/format.h"

namespace debug::contextkey {

std::string Key::String() const { return base::Sprintf("contextkey.Key{%s}", comment); }

}  // namespace debug::contextkey
