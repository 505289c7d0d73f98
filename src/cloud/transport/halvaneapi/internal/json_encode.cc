#include "cloud/transport/halvaneapi/internal/json_encode.h"

#include <nlohmann/json.hpp>

#include "base/bounded_text.h"

namespace cloud::transport::halvaneapi::internal {
namespace {

template <class JSON>
std::string Encode(const JSON& value) {
  const std::string text = value.dump(-1, ' ', false, JSON::error_handler_t::replace);
  // Outside strings, JSON text holds none of these characters, so every one is inside a string.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// `value` at nesting `level`, whose own line is already indented.
void AppendIndented(const nlohmann::json& value, std::size_t indent, std::size_t level, base::BoundedText& out) {
  const bool object = value.is_object();
  if ((!object && !value.is_array()) || value.empty()) {
    out.Append(Encode(value));
    return;
  }
  out.Append(object ? "{\n" : "[\n");
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out.Append(",\n");
    first = false;
    out.AppendRepeated(' ', indent * (level + 1));
    if (object) {
      out.Append(Encode(nlohmann::json(it.key())));
      out.Append(": ");
    }
    AppendIndented(*it, indent, level + 1, out);
  }
  out.Append("\n");
  out.AppendRepeated(' ', indent * level);
  out.Append(object ? "}" : "]");
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) { return Encode(value); }
std::string EncodeJSON(const nlohmann::ordered_json& value) { return Encode(value); }

void AppendIndentedJSON(const nlohmann::json& value, std::size_t indent, base::BoundedText& out) {
  AppendIndented(value, indent, 0, out);
}

}  // namespace cloud::transport::halvaneapi::internal
