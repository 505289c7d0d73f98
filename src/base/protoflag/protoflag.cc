/*
 * Turns option text into an enum number and back, over a plain list of names and numbers.
 * ParseEnumValue upper-cases the text and looks for a name, and tries a decimal number only if
 * that fails and numbers are accepted. Both routes then meet the same check against the disallowed
 * set. Each refusal gives the same message, built from the values still allowed.
 */
#include "base/protoflag/protoflag.h"

#include <google/protobuf/descriptor.h>

#include <optional>

#include "base/flag/parse.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace base::protoflag {
namespace {

// Upper case with the full Unicode mapping, as far as it can reach an enum value's name:
// such names are ASCII, so only the letters whose upper case is ASCII are mapped.
std::string UpperForNames(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto decoded = DecodeUtf8(text);
    std::size_t len = decoded ? decoded->second : 1;
    // A malformed byte counts as one unit and matches no case below, so it is copied unchanged and
    // the loop still advances.
    char32_t r = decoded ? decoded->first : 0xFFFD;
    if (r >= 'a' && r <= 'z') {
      out += static_cast<char>(r - 'a' + 'A');
    } else if (r == 0x0131) {  // dotless i
      out += 'I';
    } else if (r == 0x017F) {  // long s
      out += 'S';
    } else if (r == 0x00DF) {  // sharp s
      out += "SS";
    } else if (r >= 0xFB00 && r <= 0xFB06) {  // Latin ligatures
      // Indexed from U+FB00: U+FB03 is entry 3, "FFI". U+FB05 and U+FB06 both give "ST".
      static constexpr const char* kLigatures[] = {"FF", "FI", "FL", "FFI", "FFL", "ST", "ST"};
      out += kLigatures[r - 0xFB00];
    } else {
      out += text.substr(0, len);
    }
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace

EnumValues DescriptorEnumValues(const google::protobuf::EnumDescriptor& type) {
  EnumValues out;
  for (int i = 0; i < type.value_count(); ++i) out.push_back({type.value(i)->name(), type.value(i)->number()});
  return out;
}

Result<std::int32_t> ParseEnumValue(const EnumValues& values, std::string_view text,
                                    const std::set<std::int32_t>& disallowed, Numbers numbers) {
  const std::string upper = UpperForNames(text);
  std::optional<std::int32_t> number;
  for (const auto& v : values) {
    // Names are compared exactly, so a value whose declared name has lower-case letters cannot be
    // matched.
    if (!number && v.name == upper) number = v.number;
  }
  if (!number && numbers == Numbers::kAccepted) {
    if (auto parsed = flag::ParseDecimal(text, 32)) {
      for (const auto& v : values) {
        if (!number && v.number == *parsed) number = v.number;
      }
    }
  }
  if (number && !disallowed.contains(*number)) return *number;
  std::string names;
  for (const auto& v : values) {
    if (disallowed.contains(v.number)) continue;
    if (!names.empty()) names += ", ";
    names += AsciiLower(v.name);
  }
  return Fail(Errorf("valid values are: %q", names));
}

std::string EnumText(const EnumValues& values, std::int32_t number) {
  for (const auto& v : values) {
    // When several names share a number, the first in the list is printed.
    if (v.number == number) return v.name;
  }
  return std::to_string(number);
}

}  // namespace base::protoflag
