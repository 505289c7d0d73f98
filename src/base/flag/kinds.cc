#include "base/flag/kinds.h"

#include "base/flag/parse.h"

namespace base::flag {

Error BoolValue::Set(std::string_view text) {
  auto v = ParseBool(text);
  if (!v) return v.error();
  cell()->Store(*v);
  return Error();
}

std::string BoolValue::String() const { return cell()->Load() ? "true" : "false"; }

Error SignedValue::Set(std::string_view text) {
  auto v = ParseInt(text);
  if (!v) return v.error();
  cell()->Store(*v);
  return Error();
}

std::string SignedValue::String() const { return std::to_string(cell()->Load()); }

Error UnsignedValue::Set(std::string_view text) {
  auto v = ParseUint(text);
  if (!v) return v.error();
  cell()->Store(*v);
  return Error();
}

std::string UnsignedValue::String() const { return std::to_string(cell()->Load()); }

Error StringValue::Set(std::string_view text) {
  cell()->Store(std::string(text));
  return Error();
}

Error Float64Value::Set(std::string_view text) {
  auto v = ParseFloat(text);
  if (!v) return v.error();
  cell()->Store(*v);
  return Error();
}

std::string Float64Value::String() const { return FormatFloat(cell()->Load()); }

Error DurationValue::Set(std::string_view text) {
  auto v = ParseDuration(text);
  if (!v) return v.error();
  cell()->Store(*v);
  return Error();
}

std::string DurationValue::String() const { return FormatDuration(cell()->Load()); }

Error StringListValue::Set(std::string_view text) {
  StringList list;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    list.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  cell()->Store(std::move(list));
  return Error();
}

std::string StringListValue::String() const {
  std::string out;
  StringList list = cell()->Load();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += list[i];
  }
  return out;
}

}  // namespace base::flag
