// base::base64: Base64 encoding (RFC 4648) in the standard and the URL-safe alphabets, with or
// without padding, and strict decoding of the padded form. Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace base::base64 {

enum class Alphabet { kStandard, kURL };

// The Base64 text of `data`; `pad` appends '=' up to a multiple of four characters.
std::string Encode(ByteView data, Alphabet alphabet = Alphabet::kStandard, bool pad = true);

// The bytes of padded Base64 `text`. Only the canonical form is accepted: a length that is a
// multiple of four, '=' only as the last one or two characters, zero unused bits, and no other
// characters (no whitespace), so each byte string has exactly one accepted text.
Result<Bytes> Decode(std::string_view text, Alphabet alphabet = Alphabet::kStandard);

}  // namespace base::base64
