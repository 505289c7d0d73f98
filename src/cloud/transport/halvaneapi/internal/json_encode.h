// The JSON text of the API errors and request bodies: nlohmann-json's writer, with <, > and &
// written as \u003c, \u003e, \u0026 (so the text can sit inside HTML unchanged) and invalid
// UTF-8 in strings replaced by U+FFFD rather than refused. Pure; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace cloud::transport::halvaneapi::internal {

// Compact with indent < 0, else members on their own lines indented by `indent` spaces per
// level; object members come out in sorted order either way.
std::string EncodeJSON(const nlohmann::json& value, int indent = -1);
// The same for a value whose object members keep the order they were added in.
std::string EncodeJSON(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace cloud::transport::halvaneapi::internal
