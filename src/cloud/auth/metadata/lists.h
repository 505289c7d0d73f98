// The metadata server's list answers, read from their bodies: the lines of an attributes or
// scopes listing, and the instance's tags.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cloud::auth::metadata {

// The lines of `body`, each stripped of surrounding white space, after the whole body was
// stripped; an empty body gives one "".
std::vector<std::string> ParseLines(std::string_view body);

// The JSON array of texts `body` (a null item gives ""); a body that is not one fails with the
// JSON reader's type error.
base::Result<std::vector<std::string>> ParseTags(std::string_view body);

}  // namespace cloud::auth::metadata
