/*
 * Copies the text in one pass over its bytes, putting '?' for control characters and looking one
 * byte ahead to catch those that UTF-8 writes as two bytes.
 */
#include "offline/common/printable/printable.h"

namespace offline::common::printable {

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += '?';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += '?';  // U+0080..U+009F, among them the one-character CSI
      // Skips the second byte: c2 9b gives one '?', while c2 a9 passes unchanged.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace offline::common::printable
