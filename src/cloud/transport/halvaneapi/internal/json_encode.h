// The JSON text of the API errors and request bodies: nlohmann-json's writer, with <, > and &
// written as \u003c, \u003e, \u0026 (so the text can sit inside HTML unchanged) and invalid
// UTF-8 in strings replaced by U+FFFD rather than refused. Pure; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "cloud/platform/strictjson/outline.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class BoundedText;
}  // namespace base

namespace cloud::transport::halvaneapi::internal {

// The compact text; object members come out in sorted order.
std::string EncodeJSON(const nlohmann::json& value);
// The same for a value whose object members keep the order they were added in.
std::string EncodeJSON(const nlohmann::ordered_json& value);

// The outline of each of `texts` (see strictjson::Outline); nothing when one is no JSON.
std::optional<std::vector<platform::strictjson::Outline>> OutlineEach(const std::vector<std::string_view>& texts);

// Appends `elements` as one JSON array with every element and member on its own line, indented
// by `indent` spaces per level and object members in sorted order (a repeated name with its
// last value): nlohmann-json's dump(indent) of the array of those values, escaped as above.
// Once `out` is full the rest is only counted, so the time stays linear in the elements' size
// (times a logarithm) however deep they nest, while the whole indented text grows with size
// times depth; the memory it takes beyond the outlines is 4 bytes per member of the objects
// being written.
void AppendIndentedJSONArray(const std::vector<platform::strictjson::Outline>& elements, std::size_t indent,
                             base::BoundedText& out);

}  // namespace cloud::transport::halvaneapi::internal
