/*
 * Writes JSON text in two ways that have to agree on every escape. Encode dumps a decoded value in
 * compact form and then escapes the result; AppendIndented walks an outline and writes straight
 * into a base::BoundedText, calling itself for each nested value. Numbers in an outline go back
 * through Encode, while strings take AppendString, which has its own table of escapes. OutlineEach
 * makes the outlines that AppendIndentedJSONArray then prints.
 */
#include "cloud/transport/halvaneapi/internal/json_encode.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/bounded_text.h"

namespace cloud::transport::halvaneapi::internal {
namespace {

template <class JSON>
std::string Encode(const JSON& value) {
  const std::string text = value.dump(-1, ' ', false, JSON::error_handler_t::replace);
  // Outside strings, JSON text holds none of these characters, so every one is inside a string.
  std::string out;
  // A lower bound only: each escape turns one byte into six.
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

namespace json = platform::strictjson;

// Appends `text` (valid UTF-8) as a JSON string the way Encode writes it, piece by piece, so
// that a long text is never copied whole nor grown six times over by its escapes.
void AppendString(std::string_view text, base::BoundedText& out) {
  out.Append("\"");
  std::size_t plain = 0;  // the first byte not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes of multi-byte characters compare as 0x80 and up and are not taken
    // for control characters below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    char code[8];
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '<': escape = "\\u003c"; break;
      case '>': escape = "\\u003e"; break;
      case '&': escape = "\\u0026"; break;
      default:
        // Nothing is appended here; the byte joins the run that starts at `plain` and goes out
        // with the next escape or after the loop.
        if (c >= 0x20) continue;
        std::snprintf(code, sizeof code, "\\u%04x", c);
        escape = code;
    }
    out.Append(text.substr(plain, i - plain));
    out.Append(escape);
    plain = i + 1;
  }
  out.Append(text.substr(plain));
  out.Append("\"");
}

// Appends a scalar as Encode writes its value from strictjson::ToSortedJSON.
void AppendScalar(const json::Outline::Node& value, base::BoundedText& out) {
  switch (value.kind()) {
    case json::Kind::kString: {
      std::string buffer;
      AppendString(value.Text(buffer), out);
      return;
    }
    case json::Kind::kNumber: out.Append(Encode(json::NumberToJSON(value.raw()))); return;
    default: out.Append(value.raw());  // true, false, null
  }
}

// `value` at nesting `level`, whose own line is already indented.
void AppendIndented(const json::Outline::Node& value, std::size_t indent, std::size_t level, base::BoundedText& out) {
  const json::Kind kind = value.kind();
  if (kind != json::Kind::kArray && kind != json::Kind::kObject) {
    AppendScalar(value, out);
    return;
  }
  const bool object = kind == json::Kind::kObject;
  bool first = true;
  // The opening bracket waits for the first child, so `first` still being true after the walk
  // means an empty value, written as {} or [] on one line.
  const auto child = [&](const json::Outline::Node* name, const json::Outline::Node& v) {
    out.Append(first ? (object ? "{\n" : "[\n") : ",\n");
    first = false;
    out.AppendRepeated(' ', indent * (level + 1));
    if (name != nullptr) {
      std::string buffer;
      AppendString(name->Text(buffer), out);
      out.Append(": ");
    }
    AppendIndented(v, indent, level + 1, out);
  };
  if (object) {
    value.ForEachMemberSorted([&](const json::Outline::Node& name, const json::Outline::Node& v) { child(&name, v); });
  } else {
    value.ForEachElement([&](const json::Outline::Node& v) { child(nullptr, v); });
  }
  if (first) {
    out.Append(object ? "{}" : "[]");
    return;
  }
  out.Append("\n");
  // The closing bracket lines up with the line the value began on, one level less than its
  // children.
  out.AppendRepeated(' ', indent * level);
  out.Append(object ? "}" : "]");
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) { return Encode(value); }
std::string EncodeJSON(const nlohmann::ordered_json& value) { return Encode(value); }

std::optional<std::vector<json::Outline>> OutlineEach(const std::vector<std::string_view>& texts) {
  std::vector<json::Outline> outlines;
  outlines.reserve(texts.size());
  for (std::string_view t : texts) {
    auto outline = json::Outline::Parse(t);
    // A single text that fails discards the outlines made so far, so a caller gets all of them or
    // none.
    if (!outline) return std::nullopt;
    outlines.push_back(std::move(*outline));
  }
  return outlines;
}

// Does for separate outlines what AppendIndented does for the elements of one array at level 0, so
// the elements start at level 1.
void AppendIndentedJSONArray(const std::vector<json::Outline>& elements, std::size_t indent, base::BoundedText& out) {
  if (elements.empty()) {
    out.Append("[]");
    return;
  }
  out.Append("[\n");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.Append(",\n");
    out.AppendRepeated(' ', indent);
    AppendIndented(elements[i].root(), indent, 1, out);
  }
  out.Append("\n]");
}

}  // namespace cloud::transport::halvaneapi::internal
