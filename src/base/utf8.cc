/*
 * Decodes and encodes UTF-8 one code point at a time. DecodeUtf8 holds all the validity rules, and
 * the counting, prefix and validation loops walk a text by calling it on what remains. Counting
 * and cutting step over an invalid byte as one unit, so they always advance, while validation
 * stops there.
 */
#include "base/utf8.h"

namespace base {

std::optional<std::pair<char32_t, std::size_t>> DecodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(0);
  if (c < 0x80) return std::pair<char32_t, std::size_t>{c, 1};
  std::size_t len;
  char32_t rune;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes from 0xF5 up would pass
  // U+10FFFF, so they fall through to the failure with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2; rune = c & 0x1F; min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3; rune = c & 0x0F; min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4; rune = c & 0x07; min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which indexes without a bounds check.
  if (text.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // For E2 82 AC, rune goes from 0x2 to 0x82 to 0x20AC.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below min, and F4 90 80 80 to
  // 0x110000.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{rune, len};
}

std::size_t Utf8SequenceLength(std::string_view text) {
  auto d = DecodeUtf8(text);
  return d ? d->second : 1;
}

std::size_t Utf8Count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += Utf8SequenceLength(text.substr(i))) ++n;
  return n;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) i += Utf8SequenceLength(text.substr(i));
  return text.substr(0, i);
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = DecodeUtf8(text.substr(i));
    if (!d) return false;
    i += d->second;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t rune) {
  // Replaced before the length is chosen, so a bad value comes out as the three bytes EF BF BD.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace base
