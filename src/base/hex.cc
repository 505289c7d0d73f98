/*
 * Decodes hex text two digits at a time, giving up at the first malformed pair.
 */
#include "base/hex.h"

namespace base {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view hex) {
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size();) {
    // Separators are skipped only where a pair may start; in "0 1" the blank is read as a low
    // digit and refused.
    if (hex[i] == ' ' || hex[i] == ':') {
      ++i;
      continue;
    }
    if (i + 1 >= hex.size()) return std::nullopt;
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "aB" gives 10 << 4 | 11, which is 171 or 0xab.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
  return out;
}

}  // namespace base
