/*
 * Recovers a package path and a readable name from a function's symbol name. ImportPath and
 * FunctionName first ask IsMangledPath; for a mangled name DemanglePackagePath picks one of three
 * decoders by prefix. For other names ImportPath cuts the text before an init marker or at the
 * last dot. The version-2 and version-3 decoders hand back the whole input when an escape's digits
 * do not form a number they accept.
 */
#include "base/importpath/importpath.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace base::importpath {
namespace {

// This prefix begins with kV1Prefix, so it has to be tested before that one.
constexpr std::string_view kV3Prefix = "halvane3_1";
constexpr std::string_view kV2Prefix = "halvane3..z2f";
constexpr std::string_view kV1Prefix = "halvane3_";

// The version-3 escapes: the character after "_" and the character it stands for.
constexpr std::array<std::pair<char, char>, 14> kV3Escapes = {{
    {'_', '_'}, {'0', '.'}, {'1', '/'}, {'2', '*'}, {'3', ','}, {'4', '{'}, {'5', '}'},
    {'6', '['}, {'7', ']'}, {'8', '('}, {'9', ')'}, {'a', '"'}, {'b', ' '}, {'c', ';'},
}};

std::optional<char> V3Escape(char c) {
  for (const auto& [from, to] : kV3Escapes) {
    if (from == c) return to;
  }
  return std::nullopt;
}

// Reads a run of hex digits (an optional leading sign) as a signed 32-bit number.
std::optional<std::int32_t> HexDigitsToNumber(std::string_view digits) {
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Callers pass at most 8 digits, so 64 bits cannot overflow. "80000000" is 2147483648, which the
  // range check below refuses.
  std::int64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + d;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Appends the character `n` in UTF-8, U+FFFD when it is no valid character.
void AppendRune(std::string& out, std::int32_t n) {
  bool valid = n >= 0 && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF);
  AppendUtf8(out, valid ? static_cast<char32_t>(n) : U'\uFFFD');
}

// substr clamps to the length of `s`, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool IsDecimalDigit(char32_t r) {
  if (r <= 0xFF) return r >= '0' && r <= '9';
  // Beyond Latin-1: the first code point of each run of ten Unicode decimal digits (Nd).
  static constexpr char32_t kZeros[] = {
      0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66,
      0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810,
      0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0,
      0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x11066, 0x110F0,
      0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
      0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
      0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};
  // U+0663, for example, lies in the run that starts at 0x0660.
  for (char32_t zero : kZeros) {
    if (r >= zero && r < zero + 10) return true;
  }
  return false;
}

}  // namespace

bool HasMangledPackagePath(std::string_view name) {
  return StartsWith(name, kV3Prefix) || StartsWith(name, kV2Prefix) ||
         StartsWith(name, kV1Prefix);
}

bool IsMangledPath(std::string_view name) {
  return HasMangledPackagePath(name) || name.ends_with("..import") || name == kMainInitName;
}

std::string MangledImportPath(std::string_view name) {
  if (name == kMainInitName) return "main";
  // "halvane3_1base.Run" becomes "halvane3/base.Run" and is then cut to "halvane3/base".
  std::string path = DemanglePackagePath(name);
  if (auto dot = path.find('.'); dot != std::string::npos) path.resize(dot);
  return path;
}

// `pos` must be where ".init" starts in `name`. After it may come nothing, ".ializers", or a dot
// or middle dot followed by decimal digits only: ".init.0" qualifies, ".initialize" does not.
bool IsInitFunction(std::string_view name, std::size_t pos) {
  std::string_view rest = name.substr(pos + std::string_view(".init").size());
  if (rest.empty() || rest == ".ializers") return true;
  if (rest[0] == '.') {
    rest.remove_prefix(1);
  } else if (StartsWith(rest, "\u00B7")) {
    // The middle dot takes two bytes in UTF-8.
    rest.remove_prefix(2);
  } else {
    return false;
  }
  while (!rest.empty()) {
    auto decoded = DecodeUtf8(rest);
    if (!decoded || !IsDecimalDigit(decoded->first)) return false;
    rest.remove_prefix(decoded->second);
  }
  return true;
}

std::string ImportPath(std::string_view function) {
  if (function.empty()) return "???";
  if (IsMangledPath(function)) return MangledImportPath(function);
  // The init check precedes the plain cut at the last dot: "a/b.init.0" must give "a/b", not
  // "a/b.init".
  if (auto init = function.rfind(".init");
      init != std::string_view::npos && IsInitFunction(function, init)) {
    return std::string(function.substr(0, init));
  }
  if (auto dot = function.rfind('.'); dot != std::string_view::npos) {
    return std::string(function.substr(0, dot));
  }
  return "???";
}

std::string FunctionName(std::string_view function) {
  std::string name(function.empty() ? std::string_view("???") : function);
  if (IsMangledPath(name)) name = name == kMainInitName ? "main" : DemanglePackagePath(name);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    // Writes one dot for each pair, so "a..b" becomes "a.b" and "a...b" becomes "a..b".
    if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') ++i;
  }
  return out;
}

std::string DemanglePackagePath(std::string_view name) {
  if (StartsWith(name, kV3Prefix)) return V3Demangle(name);
  if (StartsWith(name, kV2Prefix)) return V2Demangle(name);
  // Also takes names without a known prefix, such as those IsMangledPath accepts for their
  // "..import" ending.
  return V1Demangle(name);
}

std::string V1Demangle(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_') c = '/';
  }
  return out;
}

std::string V2Demangle(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    // In "halvane3..z2fbase" the kind 'z' announces two digits, 2f, which become '/'; the index
    // then moves on by 5. An unknown kind or too few characters leaves the dots as ordinary text.
    if (name.substr(i, 2) == ".." && i + 2 < name.size()) {
      char kind = name[i + 2];
      std::size_t digits = kind == 'z' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
      if (digits != 0 && i + 3 + digits <= name.size()) {
        auto n = HexDigitsToNumber(name.substr(i + 3, digits));
        if (!n || *n == 0xFFFD) return std::string(name);
        AppendRune(out, *n);
        i += 3 + digits;
        continue;
      }
    }
    // The cast keeps bytes from 0x80 up from becoming negative where char is signed.
    AppendUtf8(out, static_cast<unsigned char>(name[i]));
    ++i;
  }
  return out;
}

std::string V3Demangle(std::string_view name) {
  if (name.find('_') == std::string_view::npos) return std::string(name);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '_') {
      out += name[i];
      continue;
    }
    if (i + 1 >= name.size()) return std::string(name);
    char kind = name[i + 1];
    // The one-character escapes go first; none of them uses x, u or U, so the numeric forms stay
    // reachable.
    if (auto c = V3Escape(kind)) {
      out += *c;
      ++i;
      continue;
    }
    std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || i + 2 + digits > name.size()) return std::string(name);
    auto n = HexDigitsToNumber(name.substr(i + 2, digits));
    if (!n) return std::string(name);
    AppendRune(out, *n);
    // Stops on the last digit, since the loop adds one more: "_x2d" is four characters, 3 here and
    // 1 there.
    i += 1 + digits;
  }
  return out;
}

}  // namespace base::importpath
