// Base64 both ways, against a reference written here. The first byte picks the alphabet (its
// low bit: standard or URL-safe); the rest is both a text to decode and bytes to encode.
//
// Decoding, padded or not, accepts exactly the canonical texts: the reference reads the
// alphabet's digits up to the first other character, keeps the whole bytes their bits make, and
// the text is canonical when encoding those bytes (in the same form) gives the text back. So
// Decode must succeed exactly then, with those bytes. Encoding must read back through Decode, the unpadded form must be the padded one
// without its '=', and both may use only the alphabet's own characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64/base64.h"
#include "base/bytes.h"

namespace {

namespace b64 = base::base64;

int Digit(char c, b64::Alphabet alphabet) {
  const std::string_view chars = alphabet == b64::Alphabet::kStandard
                                     ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                     : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::size_t at = chars.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

base::Bytes Lenient(std::string_view text, b64::Alphabet alphabet) {
  base::Bytes out;
  std::uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    const int d = Digit(c, alphabet);
    if (d < 0) break;
    bits = (bits << 6 | static_cast<std::uint32_t>(d)) & 0xffffff;
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> have));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto alphabet = (data[0] & 1) ? b64::Alphabet::kURL : b64::Alphabet::kStandard;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const base::ByteView bytes(data + 1, size - 1);

  const base::Bytes reference = Lenient(text, alphabet);
  for (bool pad : {true, false}) {
    const bool canonical = b64::Encode(reference, alphabet, pad) == text;
    const auto decoded = b64::Decode(text, alphabet, pad);
    if (decoded.has_value() != canonical) __builtin_trap();
    if (decoded && *decoded != reference) __builtin_trap();
  }

  const std::string padded = b64::Encode(bytes, alphabet, true);
  const std::string bare = b64::Encode(bytes, alphabet, false);
  if (padded.size() != (bytes.size() + 2) / 3 * 4) __builtin_trap();
  std::string stripped = padded;
  while (!stripped.empty() && stripped.back() == '=') stripped.pop_back();
  if (bare != stripped) __builtin_trap();
  const auto back = b64::Decode(padded, alphabet);
  const auto bare_back = b64::Decode(bare, alphabet, false);
  if (!back || *back != base::Bytes(bytes.begin(), bytes.end())) __builtin_trap();
  if (!bare_back || *bare_back != *back) __builtin_trap();
  for (char c : bare) {
    if (Digit(c, alphabet) < 0) __builtin_trap();
  }
  return 0;
}
