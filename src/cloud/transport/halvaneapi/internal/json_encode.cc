#include "cloud/transport/halvaneapi/internal/json_encode.h"

#include <nlohmann/json.hpp>

namespace cloud::transport::halvaneapi::internal {
namespace {

template <class JSON>
std::string Encode(const JSON& value, int indent) {
  const std::string text = value.dump(indent, ' ', false, JSON::error_handler_t::replace);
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

}  // namespace

std::string EncodeJSON(const nlohmann::json& value, int indent) { return Encode(value, indent); }
std::string EncodeJSON(const nlohmann::ordered_json& value, int indent) { return Encode(value, indent); }

}  // namespace cloud::transport::halvaneapi::internal
