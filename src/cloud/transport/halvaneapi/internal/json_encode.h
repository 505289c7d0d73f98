// The JSON text of the API errors and request bodies: nlohmann-json's writer, with <, > and &
// written as \u003c, \u003e, \u0026 (so the text can sit inside HTML unchanged) and invalid
// UTF-8 in strings replaced by U+FFFD rather than refused. Pure; any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace base {
class BoundedText;
}  // namespace base

namespace cloud::transport::halvaneapi::internal {

// The compact text; object members come out in sorted order.
std::string EncodeJSON(const nlohmann::json& value);
// The same for a value whose object members keep the order they were added in.
std::string EncodeJSON(const nlohmann::ordered_json& value);

// Appends the text with every element and member on its own line, indented by `indent` spaces
// per level (nlohmann-json's dump(indent) form, escaped as above). Once `out` is full the rest
// is only counted, so the cost stays linear in the value's size however deep it nests, while
// the whole indented text grows with size times depth.
void AppendIndentedJSON(const nlohmann::json& value, std::size_t indent, base::BoundedText& out);

}  // namespace cloud::transport::halvaneapi::internal
