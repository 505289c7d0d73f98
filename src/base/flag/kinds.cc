/*
 * Converts option text into the values held in cells, and back into text. Set parses or splits the
 * whole text before it stores anything, so a refusal returns with the cell untouched; plain
 * strings and lists accept any text.
 */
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

// The signedness of T selects the parser at compile time.
template <class T>
Error IntegerValue<T>::Set(std::string_view text) {
  Result<T> v;
  if constexpr (std::is_signed_v<T>) {
    v = ParseInt(text);
  } else {
    v = ParseUint(text);
  }
  if (!v) return v.error();
  this->cell()->Store(*v);
  return Error();
}

// Set is defined in this source file, so these instantiations provide it to other files; a further
// integer type needs its own line here.
template class IntegerValue<std::int64_t>;
template class IntegerValue<std::uint64_t>;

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

// "a,,b" gives "a", "" and "b". Empty text gives a list of one empty string, not an empty list.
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
  // A local copy keeps the loop on one list even if another thread stores a new one.
  StringList list = cell()->Load();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += list[i];
  }
  return out;
}

}  // namespace base::flag
