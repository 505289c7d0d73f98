// URI templates (RFC 6570) for string values, as the generated API clients put bucket and
// object names into request paths.
//
// Every operator of level 3 is supported ("+", "#", ".", "/", ";", "?", "&") with the prefix
// modifier; the explode mark is accepted and has no effect on strings. Differences from the
// RFC that callers rely on: prefix lengths count bytes, not characters, and "%" in a value is
// always written as "%25" (also under "+" and "#"). Templates are parsed afresh on every call;
// pure functions, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cloud::transport::halvaneapi::uritemplates {

// Template variables by name.
using Values = std::map<std::string, std::string, std::less<>>;

// One expansion in its two forms: escaped for the raw path of a request URL, unescaped for
// its decoded path.
struct Expansion {
  std::string escaped;
  std::string unescaped;
};

// Expands `tmpl` with `values`; names missing from `values` expand to nothing. A template that
// does not parse fails with the parse error ("unexpected }", "malformed template",
// "not a valid name: <name>", "multiple colons in same term",
// "both explode and prefix modifiers on same term", or the prefix length's number error).
base::Result<Expansion> Expand(std::string_view tmpl, const Values& values);

}  // namespace cloud::transport::halvaneapi::uritemplates
