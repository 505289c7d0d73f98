/*
 * Looks up a boolean setting by walking the environment entries in order, and falls back to a
 * default when the name is absent.
 */
#include "rpc/observability/faults/envvar/envvar.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include "base/flag/parse.h"

namespace rpc::observability::faults::envvar {

base::Result<bool> BoolFromEnv(std::string_view name, bool def) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    // An entry without an equals sign is passed over, while a name followed by nothing but the
    // sign is found and hands the parser an empty value.
    if (eq == std::string_view::npos || text.substr(0, eq) != name) continue;
    std::string value(text.substr(eq + 1));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return base::flag::ParseBool(value);
  }
  return def;
}

}  // namespace rpc::observability::faults::envvar
