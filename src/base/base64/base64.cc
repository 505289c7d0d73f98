/*
 * Converts between bytes and Base64 text by packing each group into one integer, three bytes
 * against four 6-bit digits. Encode and Decode treat full groups in a loop and the shorter last
 * group separately. Both take the alphabet and the padding choice from the caller, so text must be
 * decoded with the settings it was encoded with.
 */
#include "base/base64/base64.h"

#include "base/format.h"

namespace base::base64 {
namespace {

const char* Chars(Alphabet alphabet) {
  return alphabet == Alphabet::kStandard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                         : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// The 6-bit value of `c` in `alphabet`, or -1.
int Value(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const char* chars = Chars(alphabet);
  if (c == chars[62]) return 62;
  if (c == chars[63]) return 63;
  return -1;
}

}  // namespace

std::string Encode(ByteView data, Alphabet alphabet, bool pad) {
  const char* chars = Chars(alphabet);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += chars[(v >> shift) & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero, which makes the unused bits zero as Decode demands. For
    // "f" (0x66) the digits are 25 and 32, giving "Zg" and then two '='.
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    if (rest == 2) out += chars[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

Result<Bytes> Decode(std::string_view text, Alphabet alphabet, bool pad) {
  // The number of characters the last group lacks, 0 to 2. With padding the count stops at two, so
  // in "Z===" one '=' stays among the digits and is refused there.
  std::size_t fill = 0;
  if (pad) {
    if (text.size() % 4 != 0) return Fail(Errorf("illegal base64 data: length %d", static_cast<int>(text.size())));
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  } else {
    // A lone character in the last group carries fewer than eight bits.
    if (text.size() % 4 == 1) return Fail(Errorf("illegal base64 data: length %d", static_cast<int>(text.size())));
    // The outer remainder turns 4 into 0 for whole groups; "Zm8" has length 3 and gives 1.
    fill = (4 - text.size() % 4) % 4;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t v = 0;
  const std::size_t digits = pad ? text.size() - fill : text.size();
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = Value(text[i], alphabet);
    if (d < 0) return Fail(Errorf("illegal base64 data at input byte %d", static_cast<int>(i)));
    v = (v << 6) | static_cast<std::uint32_t>(d);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(v >> 16));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
      // Clearing here leaves only the digits of an incomplete last group in v after the loop.
      v = 0;
    }
  }
  // The last group: two digits carry one byte (4 unused bits), three digits two bytes (2 unused).
  if (fill == 2) {
    // "Zg" ends in digit 32, whose low four bits are zero; "Zh" ends in 33 and is refused, though
    // both would yield the byte 0x66.
    if ((v & 0x0f) != 0) return Fail(Errorf("illegal base64 data at input byte %d", static_cast<int>(digits - 1)));
    out.push_back(static_cast<std::uint8_t>(v >> 4));
  } else if (fill == 1) {
    if ((v & 0x03) != 0) return Fail(Errorf("illegal base64 data at input byte %d", static_cast<int>(digits - 1)));
    // Three digits hold 18 bits, so the first byte lies above bit 10 and the second above the two
    // unused bits.
    out.push_back(static_cast<std::uint8_t>(v >> 10));
    out.push_back(static_cast<std::uint8_t>(v >> 2));
  }
  return out;
}

}  // namespace base::base64
