#include "debug/talvex/sanitize.h"

#include <algorithm>

#include "base/utf8.h"

namespace debug::talvex {
namespace {

bool IsKeyByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '_' || c == '*';
}
bool IsValueByte(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Replaces each character (UTF-8 sequence, or lone invalid byte) that fails `ok` by one "_".
// The byte check first keeps the common clean text a plain copy.
template <class Ok>
std::string Replace(std::string_view text, Ok ok) {
  if (std::all_of(text.begin(), text.end(), [&](char c) { return ok(static_cast<unsigned char>(c)); })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (ok(c)) {
      out.push_back(static_cast<char>(c));
      text.remove_prefix(1);
      continue;
    }
    out.push_back('_');
    text.remove_prefix(c < 0x80 ? 1 : base::Utf8SequenceLength(text));
  }
  return out;
}

}  // namespace

std::string SanitizeKey(std::string_view key) { return Replace(key, IsKeyByte); }
std::string SanitizeValue(std::string_view value) { return Replace(value, IsValueByte); }

}  // namespace debug::talvex
